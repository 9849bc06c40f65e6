/*
 * Carries out the commands the game sends to the TGP by calling a function for each instead of
 * running the chip's program. A run takes words from the board's input FIFO, looks up the opcode
 * in a table, waits until the arguments are there and calls the row's function, which pops them
 * itself and pushes any results. Most rows go to the board's own functions; the list and ground
 * box commands are handled here because they keep state between commands. A list's length must be
 * set before the list is started or read, and the box before it is tested.
 */
#include "game/vf/vf_tgp_hle.h"

#include "board/model1.h"

#include <algorithm>
#include <memory>

namespace game {

namespace {

using row = vf_tgp_hle::row;

// Each row calls its function directly: one plain call per command.
template <void (model1::*function)()>
void call_board(vf_tgp_hle& hle) {
    (hle.board.*function)();
}
template <void (vf_tgp_hle::*handler)()>
void call_own(vf_tgp_hle& hle) {
    (hle.*handler)();
}

// The number in a row must match the words its function pops, or the commands after it are read
// out of step: groundbox_set pops 3 + 4, hence 7. Opcodes left out keep a null function, which run
// treats as unknown.
constexpr std::array<row, vf_tgp_hle::opcodes> make_table() {
    std::array<row, vf_tgp_hle::opcodes> t{};
    t[0] = {call_board<&model1::fadd>, 2};
    t[1] = {call_board<&model1::fsub>, 2};
    t[2] = {call_board<&model1::fmul>, 2};
    t[3] = {call_board<&model1::fdiv>, 2};
    t[5] = {call_board<&model1::matrix_push>, 0};
    t[6] = {call_board<&model1::matrix_pop>, 0};
    t[7] = {call_board<&model1::matrix_write>, 12};
    t[8] = {call_board<&model1::clear_stack>, 0};
    t[9] = {call_board<&model1::matrix_mul>, 12};
    t[10] = {call_board<&model1::anglev>, 2};
    t[15] = {call_board<&model1::anglep>, 4};
    t[16] = {call_board<&model1::matrix_ident>, 0};
    t[17] = {call_board<&model1::matrix_read>, 0};
    t[18] = {call_board<&model1::matrix_trans>, 3};
    t[19] = {call_board<&model1::matrix_scale>, 3};
    t[20] = {call_board<&model1::matrix_rotx>, 1};
    t[21] = {call_board<&model1::matrix_roty>, 1};
    t[22] = {call_board<&model1::matrix_rotz>, 1};
    t[26] = {call_board<&model1::transform_point>, 3};
    t[27] = {call_board<&model1::fsin_m1>, 1};
    t[28] = {call_board<&model1::fcos_m1>, 1};
    t[29] = {call_board<&model1::fsinm_m1>, 2};
    t[30] = {call_board<&model1::fcosm_m1>, 2};
    t[31] = {call_board<&model1::distance3>, 6};
    t[36] = {call_board<&model1::acc_set>, 1};
    t[37] = {call_board<&model1::acc_get>, 0};
    t[38] = {call_board<&model1::acc_add>, 1};
    t[39] = {call_board<&model1::acc_sub>, 1};
    t[40] = {call_board<&model1::acc_mul>, 1};
    t[41] = {call_board<&model1::acc_div>, 1};
    t[42] = {call_board<&model1::f42>, 3};
    t[43] = {call_board<&model1::f43>, 6};
    t[45] = {call_board<&model1::fsqrt>, 1};
    t[67] = {call_board<&model1::distance>, 4};
    t[72] = {call_board<&model1::cpa>, 12};
    t[74] = {call_board<&model1::vmat_store>, 1};
    t[75] = {call_board<&model1::vmat_restore>, 1};
    t[77] = {call_board<&model1::vmat_mul>, 2};
    t[78] = {call_board<&model1::vmat_read>, 1};
    t[79] = {call_board<&model1::matrix_unrot>, 0};
    t[80] = {call_board<&model1::f80>, 0};
    t[82] = {call_board<&model1::matrix_rtrans>, 0};
    t[84] = {call_board<&model1::vmat_save>, 1};
    t[85] = {call_board<&model1::vmat_load>, 1};
    t[86] = {call_board<&model1::ram_setadr>, 1};
    t[87] = {call_own<&vf_tgp_hle::groundbox_test>, 3};
    t[89] = {call_own<&vf_tgp_hle::set_list>, 4};
    t[92] = {call_board<&model1::f92>, 4};
    t[93] = {call_board<&model1::f93>, 1};
    t[94] = {call_board<&model1::f94>, 1};
    t[95] = {call_board<&model1::vmat_flatten>, 0};
    t[96] = {call_board<&model1::vmat_load1>, 1};
    t[97] = {call_board<&model1::ram_trans>, 0};
    t[98] = {call_own<&vf_tgp_hle::start_list>, 1};
    t[99] = {call_board<&model1::f99>, 0};
    t[100] = {call_own<&vf_tgp_hle::get_list>, 0};
    t[101] = {call_own<&vf_tgp_hle::groundbox_set>, 7};
    t[102] = {call_board<&model1::f102>, 8};
    t[103] = {call_board<&model1::f103>, 1};
    return t;
}

} // namespace

const std::array<vf_tgp_hle::row, vf_tgp_hle::opcodes> vf_tgp_hle::table = make_table();

// May be called with any number of words waiting; a command or list that is only partly there is
// taken up again by a later call.
void vf_tgp_hle::run() {
    tgp_words& in = board.fifo_in.words;
    // The words a started list names are data the TGP takes without reading.
    if (list_end != 0) {
        // With a length of 5 and 3 words waiting, the position stops at 3, and the next call drops
        // the other 2 before reading commands.
        while (list_position < list_end && !in.empty()) {
            in.pop_front();
            ++list_position;
        }
        if (list_position == list_end) list_position = list_end = 0;
    }
    while (!in.empty()) {
        const uint32_t word = in.front();
        const uint32_t opcode = word >> 23;
        // The bound is tested before the row is used, since an opcode taken from any word could
        // lie beyond the table.
        const row* r = word <= last_command_word ? &table[opcode] : nullptr;
        if (!r || !r->run) {
            ++board.hle_unknown[static_cast<int>(opcode)];
            in.pop_front();
            // Only the unknown word is dropped; what follows stays queued for the next call.
            return;
        }
        // The command word is still in the queue and counts too, so a command with 3 arguments
        // needs 4 words, and 3 are not enough.
        if (in.size() <= r->arguments) {
            // Nothing to do until its last argument arrives.
            in.reader_wants = r->arguments + 1;
            return;
        }
        in.pop_front();
        ++board.hle_handled[static_cast<int>(opcode)];
        r->run(*this);
    }
}

// Forgets a list in progress; the box limits and the random state are kept.
void vf_tgp_hle::reset() { list_position = list_end = list_length = 0; }

// Moves the point by the current matrix and answers with three words, 0 meaning inside on x and on
// z. The height is not worked out, and the middle word is a constant 1.
void vf_tgp_hle::groundbox_test() {
    const float x = board.fifoin_pop_f();
    const float y = board.fifoin_pop_f();
    const float z = board.fifoin_pop_f();
    const float* m = board.current_matrix;
    const float xt = m[0] * x + m[3] * y + m[6] * z + m[9];
    const float zt = m[2] * x + m[5] * y + m[8] * z + m[11];
    // Written as "outside" tests so that a NaN compares as inside.
    board.fifoout_push(xt < x_minimum || xt > x_maximum ? 1 : 0);
    board.fifoout_push(1);
    board.fifoout_push(zt < z_minimum || zt > z_maximum ? 1 : 0);
}

// Only the fourth word is kept, as the length that start_list and get_list use.
void vf_tgp_hle::set_list() {
    board.fifoin_pop();
    board.fifoin_pop();
    board.fifoin_pop();
    list_length = board.fifoin_pop();
}

void vf_tgp_hle::start_list() {
    board.fifoin_pop();
    // A length of 0 leaves list_end at 0, which run takes as no list started.
    list_end = list_length;
    list_position = 0;
}

// The length comes from the game; more than the output FIFO holds would be
// dropped anyway, so no more are made.
void vf_tgp_hle::get_list() {
    const uint32_t count = static_cast<uint32_t>(std::min<std::size_t>(list_length, tgp_fifo::capacity));
    for (uint32_t i = 0; i < count; ++i) {
        random_state = random_state * 1103515245u + 12345u;
        // Bits 16 to 30 of the state give k from 0 to 999, so the values pushed run from 0.00 to
        // 9.99: 537 becomes 5.37.
        const uint32_t k = ((random_state >> 16) & 0x7FFF) % 1000;
        board.fifoout_push_f(static_cast<float>(k / 100.0));
    }
}

// The first three words are dropped; then the maximum comes before the minimum, for x and after
// that for z.
void vf_tgp_hle::groundbox_set() {
    for (int i = 0; i < 3; ++i) board.fifoin_pop();
    x_maximum = board.fifoin_pop_f();
    x_minimum = board.fifoin_pop_f();
    z_maximum = board.fifoin_pop_f();
    z_minimum = board.fifoin_pop_f();
}

tgp_hle create_vf_tgp_hle(model1& board) {
    // Both functions returned share this one object, so a reset clears the list that run was
    // counting, and the object lives as long as either of them.
    auto hle = std::make_shared<vf_tgp_hle>(board);
    return {[hle] { hle->run(); }, [hle] { hle->reset(); }};
}

} // namespace game
