/*
 * Sets up boards for the tests and drives the library on them in two ways. run() queues operands,
 * calls one function directly and returns what it pushed. For the dispatch game, dispatch() takes
 * command words from the same input FIFO, looks them up in the table and calls each function once
 * its operands are queued.
 */
#include "tests/tgp_hle/tgp_hle_fixture.h"

#include "tests/support/test_game.h"

namespace tgp_hle_test {

// Indexed by command number; numbers without a row keep a null function, which dispatch() tests
// for. Row numbers must stay below 104, since they index the array unchecked.
const std::array<dispatch_entry, 104> dispatch_table = [] {
    std::array<dispatch_entry, 104> t{};
    const struct {
        uint32_t number;
        // The operand count must equal what the function takes: a lower one lets it run on a short
        // FIFO, a higher one holds it back.
        dispatch_entry entry;
    } rows[] = {
        {0, {&model1::fadd, 2}},          {1, {&model1::fsub, 2}},           {2, {&model1::fmul, 2}},
        {3, {&model1::fdiv, 2}},          {5, {&model1::matrix_push, 0}},    {6, {&model1::matrix_pop, 0}},
        {7, {&model1::matrix_write, 12}}, {8, {&model1::clear_stack, 0}},    {9, {&model1::matrix_mul, 12}},
        {10, {&model1::anglev, 2}},       {15, {&model1::anglep, 4}},        {16, {&model1::matrix_ident, 0}},
        {17, {&model1::matrix_read, 0}},  {18, {&model1::matrix_trans, 3}},  {19, {&model1::matrix_scale, 3}},
        {20, {&model1::matrix_rotx, 1}},  {21, {&model1::matrix_roty, 1}},   {22, {&model1::matrix_rotz, 1}},
        {26, {&model1::transform_point, 3}}, {27, {&model1::fsin_m1, 1}},    {28, {&model1::fcos_m1, 1}},
        {29, {&model1::fsinm_m1, 2}},     {30, {&model1::fcosm_m1, 2}},      {31, {&model1::distance3, 6}},
        {36, {&model1::acc_set, 1}},      {37, {&model1::acc_get, 0}},       {38, {&model1::acc_add, 1}},
        {39, {&model1::acc_sub, 1}},      {40, {&model1::acc_mul, 1}},       {41, {&model1::acc_div, 1}},
        {42, {&model1::f42, 3}},          {43, {&model1::f43, 6}},           {45, {&model1::fsqrt, 1}},
        {67, {&model1::distance, 4}},     {72, {&model1::cpa, 12}},          {74, {&model1::vmat_store, 1}},
        {75, {&model1::vmat_restore, 1}}, {77, {&model1::vmat_mul, 2}},      {78, {&model1::vmat_read, 1}},
        {79, {&model1::matrix_unrot, 0}}, {80, {&model1::f80, 0}},           {82, {&model1::matrix_rtrans, 0}},
        {84, {&model1::vmat_save, 1}},    {85, {&model1::vmat_load, 1}},     {86, {&model1::ram_setadr, 1}},
        {92, {&model1::f92, 4}},          {93, {&model1::f93, 1}},           {94, {&model1::f94, 1}},
        {95, {&model1::vmat_flatten, 0}}, {96, {&model1::vmat_load1, 1}},    {97, {&model1::ram_trans, 0}},
        {99, {&model1::f99, 0}},          {102, {&model1::f102, 8}},         {103, {&model1::f103, 1}},
    };
    for (const auto& row : rows) t[row.number] = row.entry;
    return t;
}();

namespace {

// Runs every command whose operands have all arrived, oldest first.
void dispatch(model1& m) {
    tgp_words& in = m.fifo_in.words;
    while (!in.empty()) {
        // The number is the top 9 bits, 0 to 511: 0x01800000 gives 3, fdiv.
        const uint32_t number = in.front() >> 23;
        const dispatch_entry entry = number < dispatch_table.size() ? dispatch_table[number] : dispatch_entry{};
        if (!entry.function) {
            // Only this word is dropped; the next one is read as a command.
            in.pop_front();
            continue;
        }
        // The command stays queued until a later call finds all its operands. The loop condition
        // keeps size() - 1 from wrapping.
        if (in.size() - 1 < entry.operands) return;
        // The function expects its first operand at the front.
        in.pop_front();
        (m.*entry.function)();
    }
}

// The handler keeps a reference, so the board must outlive it.
game::tgp_hle make_dispatcher(model1& m) { return {[&m] { dispatch(m); }, nullptr}; }

test_support::registered_game plain_registration{{.id = plain_game, .title = "TGP library test"}};
test_support::registered_game dispatch_registration{{.id = dispatch_game, .title = "TGP dispatch test"}, {},
                                                    &make_dispatcher};

} // namespace

std::unique_ptr<model1> make_board(game::id game, std::vector<uint8_t> program, std::vector<uint8_t> tables) {
    model1::regions r = board_test::regions_for(game, std::move(program));
    r.images[model1::regions::copro_tables] = std::move(tables);
    auto board = std::make_unique<model1>(std::move(r));
    board->reset();
    return board;
}

// Leaves unread operands and the starved flags for the caller to check; other board state, such as
// the accumulator, carries over between calls.
std::vector<uint32_t> run(model1& m, void (model1::*function)(), const std::vector<uint32_t>& in) {
    m.fifo_in.words.assign(in.begin(), in.end());
    m.fifo_out.words.clear();
    m.fifo_in.starved = m.fifo_out.starved = false;
    (m.*function)();
    return {m.fifo_out.words.begin(), m.fifo_out.words.end()};
}

std::vector<uint32_t> run(model1& m, void (model1::*function)(), std::initializer_list<uint32_t> in) {
    // The explicit vector selects the overload above; passing in itself would call this one again
    // without end.
    return run(m, function, std::vector<uint32_t>(in));
}

} // namespace tgp_hle_test
