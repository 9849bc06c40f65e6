// Runs every single-instruction test of the shared Z80 vectors: registers,
// MEMPTR, Q, the EI/LD A,I state, RAM, port traffic and the T-state count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/shared_data.h"
#include "tests/z80/flat_machine.h"
#include "tests/z80/json_reader.h"

namespace {

using z80_test::flat_machine;
using z80_test::json;

// Where each named value of a test lives in the processor record. Byte
// registers live inside pairs: high byte = first letter of the pair name.
struct named_value {
    // The key looked up in a test's "initial" and "final" objects.
    const char* name;
    // Plain function pointers suffice because the macros' lambdas capture nothing.
    uint16_t (*get)(const z80_cpu&);
    void (*set)(z80_cpu&, uint16_t);
};

#define PAIR(nm, field)                                                   \
    named_value {                                                         \
        nm, [](const z80_cpu& c) -> uint16_t { return c.field; },        \
            [](z80_cpu& c, uint16_t v) { c.field = v; }                   \
    }
// The setter keeps the other half of the pair, so the two byte registers can be set in either
// order: with af = 1234, setting a to 56 gives 5634.
#define HIGH(nm, field)                                                                      \
    named_value {                                                                            \
        nm, [](const z80_cpu& c) -> uint16_t { return c.field >> 8; },                      \
            [](z80_cpu& c, uint16_t v) { c.field = static_cast<uint16_t>((c.field & 0xFF) | (v << 8)); } \
    }
// The mirror of HIGH: with af = 1234, setting f to 78 gives 1278.
#define LOW(nm, field)                                                                          \
    named_value {                                                                               \
        nm, [](const z80_cpu& c) -> uint16_t { return c.field & 0xFF; },                       \
            [](z80_cpu& c, uint16_t v) { c.field = static_cast<uint16_t>((c.field & 0xFF00) | (v & 0xFF)); } \
    }
#define BYTE(nm, field)                                                  \
    named_value {                                                        \
        nm, [](const z80_cpu& c) -> uint16_t { return c.field; },       \
            [](z80_cpu& c, uint16_t v) { c.field = static_cast<uint8_t>(v); } \
    }

// run_case walks this table twice, to load the initial state and to compare the final one. A
// processor field without an entry is neither set nor checked through it.
const named_value values[] = {
    PAIR("pc", pc), PAIR("sp", sp), HIGH("a", af), LOW("f", af), HIGH("b", bc), LOW("c", bc), HIGH("d", de),
    LOW("e", de), HIGH("h", hl), LOW("l", hl), BYTE("i", i), BYTE("r", r), PAIR("ix", ix), PAIR("iy", iy),
    PAIR("wz", wz), PAIR("af_", af_), PAIR("bc_", bc_), PAIR("de_", de_), PAIR("hl_", hl_), BYTE("im", im),
    BYTE("iff1", iff1), BYTE("iff2", iff2), BYTE("ei", ei), BYTE("p", p), BYTE("q", q),
};

// At least four hex digits, so C3 prints as 00c3.
std::string hex(unsigned v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04x", v);
    return buffer;
}

// Runs one test on `m` (all RAM zero) and zeroes the RAM it touched again;
// returns an empty string when it passes, else what differed.
std::string run_case(flat_machine& m, const json& test) {
    const json* initial = test.find("initial");
    const json* final_state = test.find("final");
    const json* cycles = test.find("cycles");
    const json* name = test.find("name");
    // Returns before the machine is touched; "ram" and "ports" are optional and are looked up
    // separately below.
    if (!initial || !final_state || !cycles || !name) return "malformed test";

    // The T-state check at the end compares the running counter with a single step, so it needs a
    // counter that starts from zero. reset_cpu leaves the port queue and log alone, hence the
    // separate clearing.
    m.reset_cpu();
    m.port_input.clear();
    m.next_input = 0;
    m.ports.clear();
    for (const auto& v : values)
        if (const json* j = initial->find(v.name)) v.set(m.cpu, static_cast<uint16_t>(j->as_int()));
    if (const json* ram = initial->find("ram"))
        for (const auto& cell : ram->items) m.ram[cell.items.at(0).as_int() & 0xFFFF] = static_cast<uint8_t>(cell.items.at(1).as_int());
    // Each entry is port, value and direction. A read serves twice: its value is queued for the
    // processor to receive, and the access is expected in the log.
    std::vector<z80_test::port_access> expected_ports;
    if (const json* ports = test.find("ports")) {
        for (const auto& p : ports->items) {
            bool write = p.items.at(2).text == "w";
            uint16_t port = static_cast<uint16_t>(p.items.at(0).as_int());
            uint8_t value = static_cast<uint8_t>(p.items.at(1).as_int());
            if (!write) m.port_input.push_back(value);
            expected_ports.push_back({port, value, write});
        }
    }

    int t = z80_step(&m.cpu);

    std::string diff;
    for (const auto& v : values) {
        const json* j = final_state->find(v.name);
        // A value the final state does not name is not compared.
        if (!j) continue;
        unsigned want = static_cast<unsigned>(j->as_int()), got = v.get(m.cpu);
        if (want != got) diff += std::string(" ") + v.name + "=" + hex(got) + " want " + hex(want);
    }
    if (const json* ram = final_state->find("ram")) {
        for (const auto& cell : ram->items) {
            unsigned address = static_cast<unsigned>(cell.items.at(0).as_int()) & 0xFFFF;
            unsigned want = static_cast<unsigned>(cell.items.at(1).as_int());
            if (m.ram[address] != want) {
                diff += " ram[" + hex(address) + "]=" + hex(m.ram[address]) + " want " + hex(want);
            }
        }
    }
    // Compares order, direction, port and value. A read beyond the queued ones is logged as FF and
    // makes the log longer than expected, so it shows up here as well.
    if (m.ports != expected_ports) diff += " port traffic differs";
    // The file is parsed with "cycles" as the count-only key, so `number` holds the length of the
    // list: a list of 4 entries means 4 T-states.
    const int want_t = static_cast<int>(cycles->number);
    // Both the step's return value and the processor's own counter must agree.
    if (t != want_t || m.cpu.cycles != static_cast<uint64_t>(t))
        diff += " T-states " + std::to_string(t) + " want " + std::to_string(want_t);
    // Done after the comparison, on pass and failure alike, because the next test relies on zeroed
    // RAM. Both lists are walked since the final one can name addresses the initial one does not;
    // clearing just these cells avoids wiping 64 KiB for each test.
    for (const json* state : {initial, final_state})
        if (const json* ram = state->find("ram"))
            for (const auto& cell : ram->items) m.ram[cell.items.at(0).as_int() & 0xFFFF] = 0;
    if (diff.empty()) return diff;
    return name->text + ":" + diff;
}

TEST(Z80Vectors, EveryOpcodeFileMatches) {
    M1_REQUIRE_SHARED(folder, "vectors/z80/v1");
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".gz") files.push_back(entry.path());
    // Directory order is unspecified; sorting keeps the report in the same order from run to run.
    std::sort(files.begin(), files.end());
    // Without files the final comparison would be 0 against 0 and pass.
    ASSERT_FALSE(files.empty());

    size_t tests = 0, passed = 0, files_passed = 0;
    std::vector<std::string> failures;
    std::string text, error;
    // One machine serves every test, and lives on the heap because it holds the 64 KiB of RAM
    // itself.
    auto machine = std::make_unique<flat_machine>();
    for (const auto& path : files) {
        ASSERT_TRUE(z80_test::read_gzip_file(path.string(), text)) << path;
        json doc;
        // run_case depends on the "cycles" argument: without it `number` would stay 0 for those
        // lists.
        ASSERT_TRUE(z80_test::parse_json(text, doc, error, "cycles")) << path << ": " << error;
        size_t file_failures = 0;
        for (const auto& test : doc.items) {
            ++tests;
            std::string diff = run_case(*machine, test);
            if (diff.empty()) {
                ++passed;
            } else if (++file_failures <= 2 && failures.size() < 60) {
                // Keeps at most two messages a file and 60 in all, so one broken opcode cannot
                // crowd out the others. The counter is incremented before the limits are tested,
                // so failures without a message still count against the file.
                failures.push_back(diff);
            }
        }
        if (file_failures == 0) ++files_passed;
    }
    std::printf("Z80 vectors: %zu/%zu tests passed, %zu/%zu files fully passed\n", passed, tests, files_passed,
                files.size());
    std::string report;
    for (const auto& f : failures) report += f + "\n";
    // The collected messages are printed only when some test failed.
    EXPECT_EQ(passed, tests) << report;
}

} // namespace
