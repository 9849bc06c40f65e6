/*
 * Answers twelve coprocessor functions from the TGP data ROM and a few stored values. A call is
 * found by number in a fixed table, and its handler pops the arguments from the input FIFO, so
 * they must all have arrived first. The track has to be selected before rows or heights are asked
 * for, since it picks their ROM addresses, and the sphere and circle have to be loaded before
 * distances to them. Answers go to the output FIFO, except the height lookup's, which stay in
 * coprocessor RAM.
 */
#include "game/vr/tgp_track.h"

#include "board/model1.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace game::vr {

// Each entry holds the function number, its argument words and its handler. The count must equal
// the handler's pops, or the next call would start in the middle of the FIFO's data.
const tgp_track_hle::command tgp_track_hle::commands[12] = {
    {13, 1, &tgp_track_hle::track_select},   {14, 4, &tgp_track_hle::load_base},
    {24, 1, &tgp_track_hle::track_read_quad}, {44, 1, &tgp_track_hle::track_read_tri},
    {46, 3, &tgp_track_hle::vlength},        {48, 1, &tgp_track_hle::track_read_info},
    {49, 12, &tgp_track_hle::colbox_set},    {50, 3, &tgp_track_hle::colbox_test},
    {54, 4, &tgp_track_hle::track_lookup},   {64, 3, &tgp_track_hle::col_setcirc},
    {65, 2, &tgp_track_hle::col_testpt},     {71, 4, &tgp_track_hle::car_move},
};

const tgp_track_hle::command* tgp_track_hle::find(uint32_t number) {
    for (const command& c : commands)
        if (c.number == number) return &c;
    return nullptr;
}

uint32_t tgp_track_hle::arguments(uint32_t number) {
    const command* c = find(number);
    return c ? c->arguments : 0xFFFFFFFF;
}

bool tgp_track_hle::run(uint32_t number) {
    const command* c = find(number);
    if (!c) return false;
    (this->*(c->handler))();
    return true;
}

// Reading 0 past the end lets the callers follow addresses taken from ROM or from the game without
// testing them first.
uint32_t tgp_track_hle::data_word(uint64_t index) const {
    const std::vector<uint32_t>& words = machine.tgp_data.words;
    return index < words.size() ? words[index] : 0;
}

// Row numbers come from the game: rows x 16 are taken in 64 bits, so a
// large row reads zeros instead of wrapping back into the ROM.
uint64_t tgp_track_hle::rows_start() const { return data_word(32 + uint64_t(uint32_t(track))); }

// A row is 16 words: four corners of x, y, z in words 0-11, the centre in 12-14 and one
// information word in 15.
void tgp_track_hle::push_row_words(uint32_t row, uint32_t first, uint32_t count) {
    const uint64_t at = rows_start() + 16 * uint64_t{row} + first;
    for (uint32_t i = 0; i < count; ++i) machine.fifoout_push(data_word(at + i));
}

void tgp_track_hle::track_select() { track = static_cast<int32_t>(machine.fifoin_pop()); }

void tgp_track_hle::load_base() {
    for (float& v : base) v = machine.fifoin_pop_f();
}

void tgp_track_hle::track_read_quad() { push_row_words(machine.fifoin_pop(), 0, 12); }
void tgp_track_hle::track_read_tri() { push_row_words(machine.fifoin_pop(), 12, 3); }
void tgp_track_hle::track_read_info() { push_row_words(machine.fifoin_pop() & 0xFFFF, 15, 1); }

// The result is the distance to the sphere's surface, negative inside it. With the centre at the
// origin and radius 2, the point (3, 4, 0) gives 5 - 2 = 3. Each pop has its own statement because
// their order matters.
void tgp_track_hle::vlength() {
    const float x = machine.fifoin_pop_f() - base[0];
    const float y = machine.fifoin_pop_f() - base[1];
    const float z = machine.fifoin_pop_f() - base[2];
    machine.fifoout_push_f(std::sqrt(x * x + y * y + z * z) - base[3]);
}

void tgp_track_hle::colbox_set() {
    for (float& v : box) v = machine.fifoin_pop_f();
}

void tgp_track_hle::colbox_test() {
    for (int i = 0; i < 3; ++i) machine.fifoin_pop_f();
    machine.fifoout_push_f(-1.0f);
}

void tgp_track_hle::col_setcirc() {
    for (float& v : circle) v = machine.fifoin_pop_f();
}

// The same measure on the x-z plane, with height ignored: a circle at (10, 20) of radius 5 and the
// point (16, 28) give 10 - 5 = 5.
void tgp_track_hle::col_testpt() {
    const float x = machine.fifoin_pop_f() - circle[0];
    const float z = machine.fifoin_pop_f() - circle[1];
    machine.fifoout_push_f(std::sqrt(x * x + z * z) - circle[2]);
}

// Pushes the displacement first and the moved position after it, four words the reader must take
// in that order.
void tgp_track_hle::car_move() {
    const auto angle = static_cast<int16_t>(machine.fifoin_pop() & 0xFFFF);
    const float d = machine.fifoin_pop_f();
    const float x = machine.fifoin_pop_f();
    const float z = machine.fifoin_pop_f();
    const float dx = d * model1::tsin(angle), dz = d * model1::tcos(angle);
    machine.fifoout_push_f(dx);
    machine.fifoout_push_f(dz);
    machine.fifoout_push_f(x + dx);
    machine.fifoout_push_f(z + dz);
}

void tgp_track_hle::track_lookup() {
    const float wanted = machine.fifoin_pop_f();
    const uint32_t list_number = machine.fifoin_pop();
    const float x = machine.fifoin_pop_f();
    const float z = machine.fifoin_pop_f();

    // The track's word gives a base, and the list number is added to it as a plain word offset.
    // The list found there is a count followed by that many row numbers.
    const uint64_t list = uint64_t{data_word(16 + uint64_t(uint32_t(track)))} + list_number;
    const uint64_t size = machine.tgp_data.words.size();
    uint64_t count = data_word(list);
    // A count from ROM covers at most the words left: a damaged one would
    // otherwise walk up to 2^32 rows of zeros.
    count = list + 1 < size ? std::min<uint64_t>(count, size - list - 1) : 0;

    const uint64_t start = rows_start();
    auto point = [&](uint64_t at) {
        return std::array<float, 3>{std::bit_cast<float>(data_word(at)), std::bit_cast<float>(data_word(at + 1)),
                                    std::bit_cast<float>(data_word(at + 2))};
    };
    bool found = false;
    float best_height = 0.0f, best_distance = std::numeric_limits<float>::infinity();
    uint32_t best_row = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t row = data_word(list + 1 + i);
        const uint64_t at = start + 16 * uint64_t{row};
        const std::array<float, 3> centre = point(at + 12);
        for (int k = 0; k < 4; ++k) {
            // The four corners make a fan of triangles around the centre; the mask joins the last
            // corner back to the first.
            const std::array<float, 3> a = point(at + 3 * k), b = point(at + 3 * ((k + 1) & 3));
            // Barycentric coordinates of (x, z) in (centre, a, b) on the x-z plane.
            const float e1x = a[0] - centre[0], e1z = a[2] - centre[2];
            const float e2x = b[0] - centre[0], e2z = b[2] - centre[2];
            const float px = x - centre[0], pz = z - centre[2];
            const float det = e1x * e2z - e2x * e1z;
            // A triangle with no area seen from above has no coordinates to solve for, and
            // dividing would give infinities or NaN.
            if (det == 0.0f) continue;
            const float u = (px * e2z - e2x * pz) / det;
            const float v = (e1x * pz - px * e1z) / det;
            // Written as a negation so that NaN coordinates are rejected too. With the centre at
            // (0, 0), a at (4, 0), b at (0, 4) and the point (1, 1), det is 16 and u and v are
            // both 0.25, which is inside.
            if (!(u >= 0.0f && v >= 0.0f && u + v <= 1.0f)) continue;
            const float height = centre[1] + u * (a[1] - centre[1]) + v * (b[1] - centre[1]);
            const float distance = (height - wanted) * (height - wanted);
            // Where road surfaces lie above one another, the height nearest the wanted one wins;
            // on a tie the earlier hit stays.
            if (!found || distance < best_distance) {
                found = true;
                best_distance = distance;
                best_height = height;
                best_row = static_cast<uint32_t>(row + i);
            }
        }
    }
    // A miss writes three zeros, so a height of 0 alone doesn't tell a miss from level ground.
    machine.copro_ram[0] = 0;
    machine.copro_ram[1] = std::bit_cast<uint32_t>(found ? best_height : 0.0f);
    machine.copro_ram[2] = found ? best_row : 0;
}

} // namespace game::vr
