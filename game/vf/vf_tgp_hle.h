#pragma once
// Virtua Fighter's TGP program at high level: whole commands are taken off the
// board's TGP input FIFO (a command word, opcode = word >> 23, then its
// argument words) and run by the board's function library or by the five
// handlers here, which keep the game's ground box and its random lists.
#include "game/game_types.h"

#include <array>
#include <cstdint>

class model1;

namespace game {

class vf_tgp_hle {
public:
    explicit vf_tgp_hle(model1& board) : board(board) {}

    struct row {
        void (*run)(vf_tgp_hle&) = nullptr;  // a board function's or one of ours; null: no command
        uint32_t arguments = 0;              // words after the command word
    };
    static constexpr uint32_t opcodes = 104;
    static const std::array<row, opcodes> table;
    // Command words above this have no row (opcode 104 and up).
    static constexpr uint32_t last_command_word = 0x33FFFFFF;

    // Runs every command whose arguments have all arrived; stops at an unknown one.
    void run();
    // Forgets a pending list; the ground box and the random state stay.
    void reset();

    void groundbox_test();
    void set_list();
    void start_list();
    void get_list();
    void groundbox_set();

    model1& board;
    uint32_t list_position = 0;
    uint32_t list_end = 0;  // 0: no list pending
    float x_minimum = 0.0f, x_maximum = 0.0f;
    float z_minimum = 0.0f, z_maximum = 0.0f;
    uint32_t random_state = 1;  // never reset: runs on through machine resets
    uint32_t list_length = 0;
};

tgp_hle create_vf_tgp_hle(model1& board);

} // namespace game
