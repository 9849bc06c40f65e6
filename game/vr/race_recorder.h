#pragma once
// A race kept in memory for replays: one record per machine frame (its frame
// number, the RAM hash after it, its render scene and, when asked, the
// inputs, the link exchange and the sound board's replies that let a machine
// run it again), and checkpoints to put a machine back at an earlier frame.
// Everything runs on the thread that runs the machine's frames.
#include "board/link_board.h"
#include "board/model1.h"
#include "game/input_frame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace race_replay {

// The link board as it stood after one frame's exchange.
struct link_event {
    model1_link_board::snapshot memory{};
    uint8_t enable = 0, status = 0, exchanged = 0, failed = 0;
    uint64_t exchange_count = 0;
};

// One reply byte of the sound board: bits 0-31 the scanline at which the V60
// received it, bits 32-39 the byte.
struct uart_event {
    uint64_t value = 0;
    int scanline() const { return static_cast<int>(value & 0xFFFFFFFFu); }
    uint8_t byte() const { return static_cast<uint8_t>(value >> 32); }
};

struct frame_events {
    input_frame inputs;
    uint8_t look_back = 0;
    std::unique_ptr<link_event> link;  // at most one a frame; null without a link board
    std::vector<uart_event> sound_replies;
};

struct replay_frame {
    uint64_t frame = 0;  // the frame counter before the frame ran
    uint64_t hash = 0;   // recording_ram_hash after it
    std::shared_ptr<const model1::render_scene> scene;
    std::unique_ptr<frame_events> events;
};

struct replay_checkpoint {
    uint64_t frame_index = 0;  // recorded frames when taken: the state after frame_index - 1
    std::function<bool(model1&)> restorer;
};

struct race_recording {
    // Frame records and events; render scenes have their own limit.
    static constexpr uint64_t MAX_BYTES = 134217728;
    static constexpr uint64_t MAX_SCENE_BYTES = 536870912;

    uint64_t scene_bytes = 0;
    std::shared_ptr<const model1::render_scene> initial_scene;
    std::vector<replay_frame> frames;
    std::vector<replay_checkpoint> checkpoints;  // ascending, at most 8 after each addition
    std::function<bool(model1&)> start_checkpoint;

    // Appends, then drops the one entry (never the newest) whose removal
    // leaves the smallest gap once there are 9.
    void add_checkpoint(replay_checkpoint checkpoint);
};

// Records one machine's race. Every operation that can fail returns "" or
// the message; the first failure stays and is returned by every later frame
// operation until start or resume.
class race_recorder {
public:
    // mode 0: machine events only, 1: render scenes only, 2: both.
    race_recorder(model1& machine, uint64_t max_bytes, int mode);
    ~race_recorder();
    race_recorder(const race_recorder&) = delete;
    race_recorder& operator=(const race_recorder&) = delete;

    std::string start();
    std::string attach_hooks();
    std::string begin_frame();
    std::string complete_frame();
    std::string drop_frame();
    void add_checkpoint(std::function<bool(model1&)> restorer);
    void set_start_checkpoint(std::function<bool(model1&)> restorer);
    void detach();
    // While a replay interrupts the race: detached, and a frame left open
    // stays in the recording without hash or scene.
    void suspend();
    std::string resume();

    const std::shared_ptr<race_recording>& recording() const { return recording_; }
    bool is_attached() const { return attached; }
    bool is_frame_open() const { return frame_open; }
    bool captures_events() const { return capture_events; }
    bool captures_scenes() const { return capture_scenes; }
    uint64_t used_bytes() const { return used; }
    const std::string& error() const { return error_; }

private:
    bool grow(std::vector<replay_frame>& v);
    bool grow(std::vector<uart_event>& v);
    bool grant(uint64_t old_capacity, uint64_t new_capacity, uint64_t element);
    void fail(const char* message);
    bool event_in_frame(uint64_t frame);
    void on_link_exchange(uint64_t frame, const model1_link_board& board);
    void on_sound_reply(uint64_t frame, int scanline, uint8_t byte);

    model1& machine;
    std::shared_ptr<race_recording> recording_;
    uint64_t cap;
    bool capture_scenes;
    bool capture_events;
    uint64_t used = 0;
    bool attached = false;
    bool frame_open = false;
    std::string error_;
};

// Runs one recorded frame on a playback machine (built without a sound
// board) and checks it against the record; "" when it matched.
std::string replay_race_frame(model1& machine, const replay_frame& frame);

} // namespace race_replay

namespace game::vr {

using link_snapshot = model1_link_board::snapshot;

// The snapshot a departed local cabinet keeps showing the others: parts of
// its kept snapshot, parts of its machine's live link memory, the rest
// cleared.
link_snapshot retire_local_snapshot(link_snapshot stored, const link_snapshot& live);
// The same for a cabinet that left a LAN room.
link_snapshot retire_lan_snapshot(link_snapshot snapshot);

} // namespace game::vr
