#pragma once
// A high-level version of twelve of the TGP functions Virtua Racing calls
// for its track and collisions: the course, its road rows, heights on the
// road surface, distances to points and circles, boxes and car moves, each
// popping its arguments from the TGP input FIFO and pushing its results.
//
// Nothing makes one today: the game runs the TGP's own program. A host that
// wants it binds one to a machine and, from the machine's TGP after-push
// hook, treats a call's first word as the function number, waits for
// `arguments` further words and calls `run`.
#include <cstdint>

class model1;

namespace game::vr {

class tgp_track_hle {
public:
    explicit tgp_track_hle(model1& machine) : machine(machine) {}

    struct command {
        uint32_t number;
        uint32_t arguments;
        void (tgp_track_hle::*handler)();
    };
    static const command commands[12];

    static const command* find(uint32_t number);
    // The argument word count, 0xFFFFFFFF for a number not in the table.
    static uint32_t arguments(uint32_t number);
    // Runs the function; false (nothing popped) for a number not in the table.
    bool run(uint32_t number);

    void track_select();
    void load_base();
    void track_read_quad();
    void track_read_tri();
    void vlength();
    void track_read_info();
    void colbox_set();
    void colbox_test();
    void track_lookup();
    void col_setcirc();
    void col_testpt();
    void car_move();

    model1& machine;
    int32_t track = 0;
    float base[4] = {};     // x, y, z, radius
    float circle[3] = {};   // centre x, centre z, radius
    float box[12] = {};

private:
    // Word i of the TGP data ROM in 64 bits: 0 beyond its end.
    uint32_t data_word(uint64_t index) const;
    uint64_t rows_start() const;
    void push_row_words(uint32_t row, uint32_t first, uint32_t count);
};

} // namespace game::vr
