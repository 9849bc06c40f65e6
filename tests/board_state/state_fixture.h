#pragma once
// A test game and synthetic boards for the I/O, link and saved-state tests.
#include <cstdint>
#include <memory>
#include <vector>

#include "board/model1.h"
#include "tests/support/v60_boot_image.h"

namespace board_state_test {

// Speed factor 4.5 (a fraction of a V60 cycle carried between lines),
// analog channels 0-2 named.
inline constexpr game::id state_game = "m1state";

struct board_parts {
    std::vector<uint8_t> v60 = v60asm::boot_image();  // idles at the reset address
    std::vector<uint8_t> tgp_program;  // empty: the TGP at high level
    std::vector<uint8_t> ioboard;
    std::vector<uint8_t> ioboard2;
};

// A constructed and reset board.
std::unique_ptr<model1> make_board(board_parts parts = {});

} // namespace board_state_test
