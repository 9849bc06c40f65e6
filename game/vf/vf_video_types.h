#pragma once
// Plain records of Virtua Fighter's video hooks: the neck fit, the head
// pieces and build-up the random fighters hand to the renderer, the colour
// caches, and the switches the hooks read from the environment.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace game::vf {

// One player's neck fit. Matrices hold nine floats m0..m8: a model point p
// goes to (m0 px + m3 py + m6 pz, m1 px + m4 py + m7 pz, m2 px + m5 py + m8 pz).
struct neck_record {
    bool valid = false;  // a torso was measured since the last settling
    std::array<float, 9> torso_matrix{};
    std::array<float, 9> torso_inverse{};
    std::array<float, 3> torso_position{};
    std::array<float, 3> box_min{1e30f, 1e30f, 1e30f};
    std::array<float, 3> box_max{-1e30f, -1e30f, -1e30f};
    int32_t axis = 1;    // the torso axis the head lies along
    float sign = 1.0f;   // on which side of the torso
    float head_bottom = 0.0f;
    bool head_seen = false;
    float offset = 0.0f;  // the settled gap the head pieces are moved by
    uint32_t torso_polygon = 0;
    std::array<float, 18> log_rows{};  // nine relative, nine own orientation entries
    bool log_filled = false;
};

// A piece of a random fighter's head (or hair strand) as drawn this frame.
struct head_piece {
    uint32_t polygon = 0;
    float cos = 1.0f, sin = 0.0f;
    std::array<float, 3> colour{-1.0f, -1.0f, 1.0f};  // tint hue, saturation, value scale
    int32_t player = -1;
    uint8_t strand = 0;
};

// One player's head pieces: of the record in force and of the one before.
struct head_piece_lists {
    std::vector<head_piece> current, previous;
};

// A model of a made fighter being built up, and how far its build-up is.
struct build_model {
    int32_t group = 0;
    int32_t polygons = 0;
};
struct build_at {
    int64_t frames = 0;  // machine frames since the build started
    int32_t start = 0;
    int32_t length = 0;
    int32_t polygons = 1;
};

// A brightness histogram of an outfit: 32 value rows of 16 hue bins.
struct outfit_histogram {
    std::array<uint32_t, 512> bins{};
    int64_t median_frame = -1;  // the machine frame of the last median search
    uint64_t below = 0;         // counts of the bins below the median bin
    uint64_t total = 0;
    uint32_t median = 0;
    uint64_t searches = 0;      // median searches made: one per frame at most
};

// Mean skin colour of a fighter, from the polygons drawn.
struct skin_sample {
    double hue = 0.0, saturation = 0.0, value = 0.0;
    uint64_t count = 0;
};
inline constexpr uint64_t skin_sample_limit = 100000;

// What a player's previous fighter looked like, kept for a few frames after a change.
struct outgoing_look {
    uint32_t record = 0;
    int64_t until = -1;
    std::unordered_set<uint32_t> models;
    float outfit_value = -1.0f;
    int32_t outfit_theme = 0;
    outfit_histogram histogram;
    skin_sample skin;
    bool skin_in_use = false;
};

// The environment switches the video hooks read once per process.
struct video_switches {
    bool no_neck_fit = false;           // VF_NO_NECK_FIT
    bool neck_log = false;              // VF_NECKLOG
    bool head_log = false;              // VF_HEADLOG
    bool outfit_off = false;            // VF_OUTFIT=off
    std::optional<float> outfit;        // VF_OUTFIT as a number
    std::optional<int32_t> outfit_theme;  // VF_OUTFIT_THEME
    bool skin_match_off = false;        // VF_SKIN_MATCH=off
};
const video_switches& video_switches_from_environment();

// The part dump's place: one machine frame, written to a file or to
// standard error, each polygon value at most once. One per process, shared
// by every machine (the hooks of two cabinets may write at the same time).
class part_dump {
public:
    // "FRAME" or "FRAME:FILE"; off (with one line on standard error saying
    // why) for anything else.
    static std::shared_ptr<part_dump> from_setting(const char* text);
    static std::shared_ptr<part_dump> from_environment();

    bool on() const { return enabled; }
    uint64_t frame() const { return frame_number; }
    // Writes the line for `polygon` unless it was written before; false
    // when nothing was written.
    bool write(uint32_t polygon, std::string_view line);

    ~part_dump();

private:
    bool enabled = false;
    uint64_t frame_number = 0;
    std::string path;       // empty: standard error
    std::FILE* out = nullptr;
    bool open_failed = false;
    std::unordered_set<uint32_t> written;
    std::mutex lock;
};

} // namespace game::vf
