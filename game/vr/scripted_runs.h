#pragma once
// Virtua Racing played without a player: drivers that give every machine
// frame's inputs and, when asked, check the game's progress.
#include "game/game_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace game::vr {

// "" plain, "alternate", "intermediate", "views", "service" (a credit played
// on a course with the buttons the scenario names), "qualifying"; anything
// else null. The seed changes nothing: the runs are the same every time.
std::unique_ptr<game::auto_play> make_auto_play(const std::string& scenario, unsigned seed, bool checks);

// The course label's pixels in a frame picture (rows 350-379, columns
// 400-495 of a 496-wide picture) counted by colour.
struct label_colours {
    int red = 0, cyan = 0, yellow = 0;
};
label_colours count_label_colours(const uint32_t* pixels, int width, int height);
// The expected colour (0 red, 1 cyan, 2 yellow) has a pixel and more pixels
// than each other colour (a tie is no answer).
bool label_shows(const label_colours& c, int expected);

// The qualifying driver's picture of the Beginner course: its road rows
// (1093 of 16 words from the TGP data ROM word that word 34 names) joined
// side by side into bands across the road, each band linked to the one
// that follows it.
inline constexpr int beginner_road_rows = 1093;

struct road_band {
    float front_x = 0, front_z = 0, back_x = 0, back_z = 0;  // centres of its front and back edges
    int rows = 0;    // 0: not a band (the row belongs to another row's band)
    int next = -1;   // the band that follows, -1 none
};

struct road_model {
    std::vector<int> band_of;      // per row: the row that stands for its band
    std::vector<road_band> bands;  // by that row
};

// Builds the model from the TGP data ROM's words; empty on success, else
// why the driver can't go on ("track data outside coprocessor ROM",
// "invalid road coordinates", "zero-length road row").
std::string build_road_model(const std::vector<uint32_t>& words, road_model& out);

// Where the player's car is, as the game keeps it.
struct road_player {
    int row = 0;
    float x = 0, z = 0;
    int speed = 0;
    int heading = 0;  // 65536 to a turn
};

// One frame of the closed-loop driver on the road.
struct road_steer {
    double deviation = 0;  // the road's largest turn within 60 units ahead
    int limit = 0;         // the speed the driver keeps to
    float target_x = 0, target_z = 0;
    int wheel = 128;       // 32-224
    bool lift = false;     // over the limit: off the accelerator
    bool brake = false;    // ... and braking, 10 over
};
road_steer steer_on_road(const road_model& road, const road_player& player);

} // namespace game::vr
