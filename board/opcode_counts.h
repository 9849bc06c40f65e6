#pragma once
// Counts of the high-level TGP's commands by opcode (the top 9 bits of a
// command word), read like a map from opcode to count that holds only the
// opcodes seen. Flat, because the board counts every command the game sends.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

struct opcode_counts {
    static constexpr std::size_t opcodes = 512;
    std::array<uint64_t, opcodes> counts{};

    // Opcodes past the 9 bits wrap (a word's top 9 bits never do).
    uint64_t& operator[](int opcode) { return counts[static_cast<unsigned>(opcode) % opcodes]; }
    uint64_t at(int opcode) const { return counts[static_cast<unsigned>(opcode) % opcodes]; }
    // 1 when the opcode was seen, as a map's count().
    std::size_t count(int opcode) const { return at(opcode) != 0 ? 1 : 0; }
    // The number of opcodes seen.
    std::size_t size() const {
        return static_cast<std::size_t>(std::count_if(counts.begin(), counts.end(), [](uint64_t n) { return n != 0; }));
    }
    bool empty() const { return size() == 0; }
    void clear() { counts.fill(0); }
};
