#include "game/vf/vf_tgp_hle.h"

#include "board/model1.h"

#include <algorithm>
#include <memory>

namespace game {

namespace {

using row = vf_tgp_hle::row;

constexpr std::array<row, vf_tgp_hle::opcodes> make_table() {
    std::array<row, vf_tgp_hle::opcodes> t{};
    auto board = [&](uint32_t opcode, void (model1::*f)(), uint32_t arguments) { t[opcode] = {f, arguments, nullptr}; };
    auto own = [&](uint32_t opcode, void (vf_tgp_hle::*h)(), uint32_t arguments) { t[opcode] = {nullptr, arguments, h}; };
    board(0, &model1::fadd, 2);
    board(1, &model1::fsub, 2);
    board(2, &model1::fmul, 2);
    board(3, &model1::fdiv, 2);
    board(5, &model1::matrix_push, 0);
    board(6, &model1::matrix_pop, 0);
    board(7, &model1::matrix_write, 12);
    board(8, &model1::clear_stack, 0);
    board(9, &model1::matrix_mul, 12);
    board(10, &model1::anglev, 2);
    board(15, &model1::anglep, 4);
    board(16, &model1::matrix_ident, 0);
    board(17, &model1::matrix_read, 0);
    board(18, &model1::matrix_trans, 3);
    board(19, &model1::matrix_scale, 3);
    board(20, &model1::matrix_rotx, 1);
    board(21, &model1::matrix_roty, 1);
    board(22, &model1::matrix_rotz, 1);
    board(26, &model1::transform_point, 3);
    board(27, &model1::fsin_m1, 1);
    board(28, &model1::fcos_m1, 1);
    board(29, &model1::fsinm_m1, 2);
    board(30, &model1::fcosm_m1, 2);
    board(31, &model1::distance3, 6);
    board(36, &model1::acc_set, 1);
    board(37, &model1::acc_get, 0);
    board(38, &model1::acc_add, 1);
    board(39, &model1::acc_sub, 1);
    board(40, &model1::acc_mul, 1);
    board(41, &model1::acc_div, 1);
    board(42, &model1::f42, 3);
    board(43, &model1::f43, 6);
    board(45, &model1::fsqrt, 1);
    board(67, &model1::distance, 4);
    board(72, &model1::cpa, 12);
    board(74, &model1::vmat_store, 1);
    board(75, &model1::vmat_restore, 1);
    board(77, &model1::vmat_mul, 2);
    board(78, &model1::vmat_read, 1);
    board(79, &model1::matrix_unrot, 0);
    board(80, &model1::f80, 0);
    board(82, &model1::matrix_rtrans, 0);
    board(84, &model1::vmat_save, 1);
    board(85, &model1::vmat_load, 1);
    board(86, &model1::ram_setadr, 1);
    own(87, &vf_tgp_hle::groundbox_test, 3);
    own(89, &vf_tgp_hle::set_list, 4);
    board(92, &model1::f92, 4);
    board(93, &model1::f93, 1);
    board(94, &model1::f94, 1);
    board(95, &model1::vmat_flatten, 0);
    board(96, &model1::vmat_load1, 1);
    board(97, &model1::ram_trans, 0);
    own(98, &vf_tgp_hle::start_list, 1);
    board(99, &model1::f99, 0);
    own(100, &vf_tgp_hle::get_list, 0);
    own(101, &vf_tgp_hle::groundbox_set, 7);
    board(102, &model1::f102, 8);
    board(103, &model1::f103, 1);
    return t;
}

} // namespace

const std::array<vf_tgp_hle::row, vf_tgp_hle::opcodes> vf_tgp_hle::table = make_table();

void vf_tgp_hle::run() {
    std::deque<uint32_t>& in = board.fifo_in.words;
    // The words a started list names are data the TGP takes without reading.
    if (list_end != 0) {
        while (list_position < list_end && !in.empty()) {
            in.pop_front();
            ++list_position;
        }
        if (list_position == list_end) list_position = list_end = 0;
    }
    while (!in.empty()) {
        const uint32_t word = in.front();
        const uint32_t opcode = word >> 23;
        const row* r = word <= last_command_word ? &table[opcode] : nullptr;
        if (!r || (!r->function && !r->handler)) {
            ++board.hle_unknown[static_cast<int>(opcode)];
            in.pop_front();
            return;
        }
        if (in.size() <= r->arguments) return;
        in.pop_front();
        ++board.hle_handled[static_cast<int>(opcode)];
        if (r->handler)
            (this->*(r->handler))();
        else
            (board.*(r->function))();
    }
}

void vf_tgp_hle::reset() { list_position = list_end = list_length = 0; }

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

void vf_tgp_hle::set_list() {
    board.fifoin_pop();
    board.fifoin_pop();
    board.fifoin_pop();
    list_length = board.fifoin_pop();
}

void vf_tgp_hle::start_list() {
    board.fifoin_pop();
    list_end = list_length;
    list_position = 0;
}

// The length comes from the game; more than the output FIFO holds would be
// dropped anyway, so no more are made.
void vf_tgp_hle::get_list() {
    const uint32_t count = static_cast<uint32_t>(std::min<std::size_t>(list_length, tgp_fifo::capacity));
    for (uint32_t i = 0; i < count; ++i) {
        random_state = random_state * 1103515245u + 12345u;
        const uint32_t k = ((random_state >> 16) & 0x7FFF) % 1000;
        board.fifoout_push_f(static_cast<float>(k / 100.0));
    }
}

void vf_tgp_hle::groundbox_set() {
    for (int i = 0; i < 3; ++i) board.fifoin_pop();
    x_maximum = board.fifoin_pop_f();
    x_minimum = board.fifoin_pop_f();
    z_maximum = board.fifoin_pop_f();
    z_minimum = board.fifoin_pop_f();
}

tgp_hle create_vf_tgp_hle(model1& board) {
    auto hle = std::make_shared<vf_tgp_hle>(board);
    return {[hle] { hle->run(); }, [hle] { hle->reset(); }};
}

} // namespace game
