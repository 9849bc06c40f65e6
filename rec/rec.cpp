/*
 * Hands cycle slices to one attached machine's V60; slices without a machine are dropped.
 */
#include "rec/rec.h"

#include "board/model1.h"

namespace rec {
namespace {
model1* g_machine = nullptr;
}

void attach(model1& machine) { g_machine = &machine; }
void detach() { g_machine = nullptr; }

void run(int cycles) {
    if (g_machine) g_machine->cpu.run(cycles);
}

} // namespace rec
