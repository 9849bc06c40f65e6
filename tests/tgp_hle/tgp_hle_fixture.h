#pragma once
// Boards with the TGP at high level for the function-library tests, and a test
// game whose after-push function dispatches command words to the library the
// way a game's high-level TGP does: the function number is the word >> 23, and
// the function runs once all its operand words are queued behind it.
#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "board/model1.h"
#include "tests/board/board_fixture.h"

namespace tgp_hle_test {

inline constexpr game::id plain_game = "tgphle";            // no high-level TGP
inline constexpr game::id dispatch_game = "tgphle_dispatch";  // the dispatcher below
using board_test::idle_program;
using board_test::reset_pc;

inline uint32_t fbits(float v) { return std::bit_cast<uint32_t>(v); }
inline float as_float(uint32_t w) { return std::bit_cast<float>(w); }
inline constexpr uint32_t command(uint32_t number) { return number << 23; }

struct dispatch_entry {
    void (model1::*function)() = nullptr;
    uint32_t operands = 0;
};
// The dispatch game's functions by number; empty rows drop the command word.
extern const std::array<dispatch_entry, 104> dispatch_table;

// A constructed and reset board; `tables` becomes the TGP tables ROM.
std::unique_ptr<model1> make_board(game::id game = plain_game, std::vector<uint8_t> program = idle_program(),
                                   std::vector<uint8_t> tables = {});

// Empties both FIFOs and their starved flags, queues `in`, runs the function
// and returns the words it pushed.
std::vector<uint32_t> run(model1& m, void (model1::*function)(), std::initializer_list<uint32_t> in);
std::vector<uint32_t> run(model1& m, void (model1::*function)(), const std::vector<uint32_t>& in);

} // namespace tgp_hle_test
