#pragma once
// Watching a recorded race again. A replay never touches the machine being
// played: it builds a second, playback machine from copies of the same ROM
// images and shows the recording's render scenes on it one recorded frame
// after another. The front end draws the playback machine instead of the
// live one while the replay runs and calls advance() once per pass.
//
// Every operation that can fail returns a message, empty on success, which
// the front end shows as a toast.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class model1;
class replay_support;

namespace race_replay {

struct race_recording;

// Where a playback stands in its recording. Positions run from 0 (the
// recording's initial scene) to its number of frame records (n: the state
// after record n - 1).
struct replay_playback {
    model1* machine = nullptr;
    std::shared_ptr<const race_recording> recording;
    // Puts the machine into the state at the recording's start, and what
    // runs after a checkpoint was restored; both empty in scene mode.
    std::function<std::string()> start_restorer;
    std::function<void()> after_restore;
    int mode = 1;  // 1: render scenes; anything else runs the recorded frames again
    uint64_t machine_position = 0;
    uint64_t target_position = 0;
    bool started = false;  // cleared by any failed move
};

} // namespace race_replay

// The playback's pace, speed and direction (the front end's progress bar
// and speed text read it).
struct replay_transport {
    static constexpr double speeds[5] = {0.25, 0.5, 1.0, 2.0, 4.0};

    double frame_rate = 57.52416014726185;
    // Recorded frames owed to the playback; while paused, the blend position
    // between the shown frame and its neighbour (-1..1).
    double pending = 0.0;
    uint64_t last_time = 0;  // ns
    // Seconds of real time and of handed-over time since the pacing locked
    // onto the display.
    double elapsed_sum = 0.0;
    double snapped_sum = 0.0;
    double mean_interval = 0.0;  // s between presented pictures; 0: not measured yet
    int speed_index = 2;
    int direction = 1;  // 1 forwards, -1 backwards
    bool paused = false;
    bool interrupted_race = false;  // the race's recording is suspended meanwhile

    double speed() const { return speeds[speed_index]; }
};

class replay_session {
public:
    virtual ~replay_session() = default;
    virtual std::string start(bool start_paused_at_end, bool during_race, uint64_t now_ns, bool sky_filter,
                              bool antialiasing_off) = 0;
    virtual void stop() = 0;
    virtual model1* machine() = 0;
    virtual race_replay::replay_playback* playback() = 0;
    virtual const replay_transport& transport() const = 0;
    virtual bool paused() const = 0;
    virtual bool interrupted_race() const = 0;
    virtual void pause(uint64_t now_ns) = 0;
    virtual std::string toggle_play(uint64_t now_ns) = 0;
    // Delta 0 toggles between 0.5x and 1x; the new speed index.
    virtual int step_speed(int delta, uint64_t now_ns) = 0;
    virtual std::string set_direction(int direction, uint64_t now_ns) = 0;
    virtual std::string restart(uint64_t now_ns) = 0;
    virtual std::string step_forward(uint64_t now_ns) = 0;
    // 0 the next replay camera, 1 between the replay camera and the game's
    // own view, 2 the next game view.
    virtual std::string change_camera(int kind) = 0;
    virtual std::string cycle_target(int direction) = 0;
    // Once per pass. presented: a picture of this replay goes up this pass;
    // reset_clock: the loop was held up; refresh_hz: 0 when unknown.
    virtual std::string advance(uint64_t now_ns, bool presented, bool reset_clock, double refresh_hz) = 0;
};

namespace game::vr {

// A stopped replay with its transport at the defaults.
std::unique_ptr<replay_session> make_replay_session(model1& live, replay_support& support);

} // namespace game::vr
