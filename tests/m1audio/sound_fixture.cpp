#include "tests/m1audio/sound_fixture.h"

#include <iterator>
#include <ostream>

#include "common/change_hash.h"
#include "tests/support/binary_file.h"
#include "tests/support/build_paths.h"

namespace sound_test {

std::vector<uint8_t> test_program() { return test_support::read_binary(test_support::build_path(M1_M68K_PROGRAM_DIR "/sound_test.bin")); }

std::vector<uint8_t> code_image(std::initializer_list<uint16_t> code) {
    std::vector<uint8_t> image(0x40000, 0);
    const uint8_t vectors[8] = {0x00, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00};
    std::copy(std::begin(vectors), std::end(vectors), image.begin());
    size_t at = 0x400;
    for (uint16_t w : code) {
        image[at++] = static_cast<uint8_t>(w >> 8);
        image[at++] = static_cast<uint8_t>(w);
    }
    return image;
}

std::vector<uint8_t> sample_rom() {
    std::vector<uint8_t> rom(0x300000, 0);
    const uint32_t start = 0x101000;
    const uint16_t end = 0x10000 - 0x100; // 256 samples, looping from 0
    const uint8_t header[12] = {static_cast<uint8_t>(start >> 16), static_cast<uint8_t>(start >> 8),
                                static_cast<uint8_t>(start), 0x00, 0x00,
                                static_cast<uint8_t>(end >> 8), static_cast<uint8_t>(end), 0x00,
                                0xF0, 0x00, 0xFF, 0x00}; // fastest attack, no decay, key rate scale off
    std::copy(std::begin(header), std::end(header), rom.begin());
    for (uint32_t i = 0; i < 0x100; ++i) rom[0x201000 + i] = (i % square_period) < square_period / 2 ? 0x40 : 0xC0;
    return rom;
}

uint16_t ram_word(const m1audio& board, uint32_t offset) {
    return static_cast<uint16_t>(board.ram[offset] << 8 | board.ram[offset + 1]);
}

rig::rig(std::vector<uint8_t> program_image, std::vector<uint8_t> samples2_image)
    : program(std::move(program_image)), samples2(std::move(samples2_image)),
      board(std::make_unique<m1audio>(program, samples1, samples2)) {
    board->reset();
}

uint32_t cpu_reg(m1audio& board, m68k_register_t reg) {
    return m68k_get_reg(current_sound_board == &board ? nullptr : board.cpu_context.data(), reg);
}

snapshot take(m1audio& board, std::vector<int16_t> out) {
    snapshot s;
    s.ram_hash = m1::change_hash{}.add_all(std::span<const uint8_t>(board.ram)).value;
    for (int r = 0; r < 16; ++r) s.regs[r] = cpu_reg(board, static_cast<m68k_register_t>(r));
    s.regs[16] = cpu_reg(board, M68K_REG_PC);
    s.regs[17] = cpu_reg(board, M68K_REG_SR);
    s.to_main = board.to_main;
    s.out = std::move(out);
    return s;
}

void PrintTo(const snapshot& s, std::ostream* os) {
    *os << "{ram hash " << std::hex << s.ram_hash << ", pc " << s.regs[16] << ", sr " << s.regs[17] << ", "
        << s.to_main.size() << " replies, " << std::dec << s.out.size() / 2 << " samples}";
}

int feed_byte(int line, int seed) {
    if (line % 29 != 3) return -1;
    const uint32_t mixed = (static_cast<uint32_t>(line) * 2654435761u) ^ (static_cast<uint32_t>(seed) * 0x85EBCA6Bu);
    return static_cast<int>(mixed >> 24);
}

double left_frequency(const std::vector<int16_t>& stereo) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 2; i < stereo.size(); i += 2) {
        const int a = stereo[i - 2], b = stereo[i];
        if (a < 0 && b >= 0) {
            const double t = double(i / 2 - 1) + double(-a) / double(b - a);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * 48000.0 / (last - first);
}

} // namespace sound_test
