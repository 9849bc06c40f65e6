#pragma once
// Test games and synthetic ROM sets for board tests. The registry is
// process-wide: the two test games register once, from board_fixture.cpp.
#include <cstdint>
#include <memory>
#include <vector>

#include "board/model1.h"
#include "tests/support/v60_boot_image.h"

namespace board_test {

// Speed factor 4.5, boot word at work RAM 0x17F0, analog channels 0-2 named,
// none served by the I/O window.
inline constexpr game::id test_game = "m1test";
// Speed factor 8, no boot word, analog channels 0 and 1 named and served by
// the I/O window.
inline constexpr game::id window_game = "m1test_window";

// Where the V60 starts after reset.
inline constexpr uint32_t reset_pc = v60asm::reset_address;

// A 16 MB program image: erased (0xFF) except for a branch-to-self at the
// reset address, so the V60 idles with interrupts disabled.
std::vector<uint8_t> idle_program();

model1::regions regions_for(game::id game = test_game, std::vector<uint8_t> program = idle_program());

// A constructed and reset board.
std::unique_ptr<model1> make_board(game::id game = test_game, std::vector<uint8_t> program = idle_program());

} // namespace board_test
