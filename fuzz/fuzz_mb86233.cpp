// The MB86233 DSP on any program: the input as 32-bit program words, flat
// data and I/O memories, 20,000 cycles.
#include "board/tgp/mb86233.h"
#include "fuzz/fuzz_target.h"

#include <array>
#include <memory>

namespace {

struct flat_bus final : mb86233_bus {
    std::vector<uint32_t> program;
    std::array<uint32_t, 0x10000> data{};
    std::array<uint32_t, 0x10000> io{};
    uint32_t read_program(uint16_t a) override { return a < program.size() ? program[a] : 0; }
    uint32_t read_data(uint16_t a) override { return data[a]; }
    void write_data(uint16_t a, uint32_t v) override { data[a] = v; }
    uint32_t read_io(uint16_t a) override { return io[a]; }
    void write_io(uint16_t a, uint32_t v) override { io[a] = v; }
};

} // namespace

std::vector<fuzz::input> fuzz::seeds() {
    // Words seen in the TGP tests' programs: loads, register moves, a loop.
    const uint32_t words[] = {0xF4000780, 0xF5000100, 0x0C000000, 0x5C5E0070, 0x78300000, 0x2C000000, 0xE4000002};
    input bytes(sizeof words);
    std::memcpy(bytes.data(), words, sizeof words);
    return {bytes};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bus = std::make_unique<flat_bus>();
    bus->program.resize(std::min<size_t>(size / 4, 0x10000));
    if (!bus->program.empty()) std::memcpy(bus->program.data(), data, bus->program.size() * 4);
    mb86233_device dsp(bus.get());
    dsp.reset();
    int left = 20000;
    while (left > 0) {
        const int used = dsp.run(left);
        if (used <= 0) break;
        left -= used;
    }
    return 0;
}
