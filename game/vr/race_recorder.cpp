/*
 * Records a machine's race frame by frame and runs recorded frames again to check that they give
 * the same result. Between start and detach, a caller opens each frame with begin_frame at
 * scanline 0, runs it, and closes it with complete_frame or drop_frame; meanwhile the board hooks
 * add link and sound events to the newest frame record. The recorder's error state and byte count
 * span the whole recording, so one failure stops further capture. Playback feeds the stored events
 * back through the source hooks and compares the RAM hash. The last two functions build link
 * memory snapshots for cabinets that have left.
 */
#include "game/vr/race_recorder.h"

#include "board/machine_inputs.h"

#include <algorithm>
#include <new>

namespace race_replay {

namespace {

// What the memory cap charges: a frame record, its events record, a link
// event and a sound reply, as the recording's own layout counts them.
constexpr uint64_t frame_record_bytes = 40;
constexpr uint64_t events_record_bytes = 80;
constexpr uint64_t link_event_bytes = 4112;
constexpr uint64_t sound_reply_bytes = 8;

constexpr const char* limit_reached = "replay recording memory limit reached";
constexpr const char* allocation_failed = "replay recording allocation failed";
constexpr const char* outside_frame = "replay event outside its frame";

// Covers both pairs of hooks: the two that recording sets and the two that playback sets. Event
// recording and playback therefore refuse to share a machine, and neither overwrites a hook that
// is already installed.
bool any_board_hook(const model1& m) {
    return m.link_exchange || m.after_link_exchange || m.uart_byte_source || m.uart_byte_observer;
}

} // namespace

// Removing entry k joins its two neighbours, so its cost is the distance between them; for entry 0
// that distance runs from the start of the recording. A tie keeps the earlier candidate. With
// checkpoints at 100, 200 and so on to 900, every candidate costs 200 and 100 is dropped. Adding
// 1000 then makes entry 0 cost 300 but entry 1 only 200, so 300 is dropped.
void race_recording::add_checkpoint(replay_checkpoint checkpoint) {
    checkpoints.push_back(std::move(checkpoint));
    const std::size_t n = checkpoints.size();
    if (n < 9) return;
    std::size_t best = 0;
    uint64_t best_gap = checkpoints[1].frame_index;
    for (std::size_t k = 1; k + 1 < n; ++k) {
        const uint64_t gap = checkpoints[k + 1].frame_index - checkpoints[k - 1].frame_index;
        if (gap < best_gap) {
            best_gap = gap;
            best = k;
        }
    }
    checkpoints.erase(checkpoints.begin() + static_cast<std::ptrdiff_t>(best));
}

race_recorder::race_recorder(model1& m, uint64_t max_bytes, int mode)
    : machine(m), cap(std::min(max_bytes, race_recording::MAX_BYTES)), capture_scenes(mode != 0),
      capture_events(mode != 1) {}

race_recorder::~race_recorder() {
    if (attached) detach();
}

// Later messages are discarded, so a grant refused because of an earlier error does not hide that
// error.
void race_recorder::fail(const char* message) {
    if (error_.empty()) error_ = message;
}

// Discards the previous recording and its byte count, unlike resume. The first scene is captured
// before the hooks go in, so a failure here leaves the machine detached.
std::string race_recorder::start() {
    if (attached || (capture_events && any_board_hook(machine))) return "replay recording hooks are already in use";
    recording_.reset();
    used = 0;
    error_.clear();
    frame_open = false;
    try {
        recording_ = std::make_shared<race_recording>();
        if (capture_scenes) {
            std::shared_ptr<const model1::render_scene> scene;
            std::size_t bytes = 0;
            std::string message = machine.capture_render_scene(scene, bytes);
            if (!message.empty()) return message;
            recording_->initial_scene = std::move(scene);
            recording_->scene_bytes = bytes;
        }
    } catch (const std::bad_alloc&) {
        return allocation_failed;
    }
    return attach_hooks();
}

std::string race_recorder::attach_hooks() {
    attached = true;
    if (capture_scenes) machine.recorder_on = true;
    if (capture_events) {
        machine.after_link_exchange = [this](uint64_t frame, model1::link_board& board) { on_link_exchange(frame, board); };
        machine.uart_byte_observer = [this](uint64_t frame, int scanline, uint8_t byte) {
            on_sound_reply(frame, scanline, byte);
        };
    }
    return "";
}

// Clears just the hooks this recorder's mode installs. They capture this, so they must be gone
// before the recorder is destroyed.
void race_recorder::detach() {
    if (capture_events) {
        machine.after_link_exchange = nullptr;
        machine.uart_byte_observer = nullptr;
    }
    if (capture_scenes) machine.recorder_on = false;
    attached = false;
}

// Closing the open frame matters because begin_frame refuses to run while one is open, which would
// block recording after resume.
void race_recorder::suspend() {
    if (attached) detach();
    frame_open = false;
}

// Vectors grow by doubling and are charged by capacity, the whole new
// capacity having to fit under the cap, so the charge never falls below use.
bool race_recorder::grant(uint64_t old_capacity, uint64_t new_capacity, uint64_t element) {
    // Dividing the cap by the element size keeps the later multiplication from overflowing. The
    // full new capacity must fit beside the old one, because both blocks exist while the vector
    // moves its elements. Growing 4 frame records to 8 needs 320 free bytes, though only 160 are
    // then added to the count.
    const bool fits = error_.empty() && new_capacity >= old_capacity && new_capacity <= cap / element &&
                      used <= cap && cap - used >= new_capacity * element;
    if (!fits) fail(limit_reached);
    return fits;
}

bool race_recorder::grow(std::vector<replay_frame>& v) {
    if (v.size() < v.capacity()) return true;
    const uint64_t old = v.capacity(), next = old == 0 ? 1 : 2 * old;
    if (!grant(old, next, frame_record_bytes)) return false;
    try {
        v.reserve(next);
    } catch (const std::bad_alloc&) {
        fail(allocation_failed);
        return false;
    }
    // Charges the capacity the vector really has, since reserve may allocate more than was asked
    // for.
    used += (v.capacity() - old) * frame_record_bytes;
    return true;
}

bool race_recorder::grow(std::vector<uart_event>& v) {
    if (v.size() < v.capacity()) return true;
    const uint64_t old = v.capacity(), next = old == 0 ? 1 : 2 * old;
    if (!grant(old, next, sound_reply_bytes)) return false;
    try {
        v.reserve(next);
    } catch (const std::bad_alloc&) {
        fail(allocation_failed);
        return false;
    }
    used += (v.capacity() - old) * sound_reply_bytes;
    return true;
}

// The frame record is appended before its events are allocated, so a failure in between leaves a
// record without events, which replay_race_frame refuses. The events are charged only once they
// exist.
std::string race_recorder::begin_frame() {
    if (!attached || frame_open || machine.scanline != 0) return "invalid replay frame boundary";
    // A failed recording adds nothing more.
    if (!error_.empty()) return error_;
    std::vector<replay_frame>& frames = recording_->frames;
    if (!grow(frames)) return error_;
    frames.emplace_back().frame = machine.frame_number;
    if (capture_events) {
        if (!error_.empty() || used > cap || cap - used < events_record_bytes) {
            fail(limit_reached);
            return error_;
        }
        try {
            auto events = std::make_unique<frame_events>();
            events->inputs = read_analog_channels(machine);
            // Stored as 0 while the free camera is on, even if look back is set; playback writes
            // this value straight into the machine.
            events->look_back = machine.look_back && !machine.free_camera ? 1 : 0;
            frames.back().events = std::move(events);
        } catch (const std::bad_alloc&) {
            fail(allocation_failed);
            return error_;
        }
        used += events_record_bytes;
    }
    frame_open = true;
    return "";
}

// Accepts an event only if its frame number matches the newest record and that record holds
// events. Anything else fails the recording.
bool race_recorder::event_in_frame(uint64_t frame) {
    const bool inside = frame_open && error_.empty() && recording_ && !recording_->frames.empty() &&
                        recording_->frames.back().frame == frame && recording_->frames.back().events;
    if (!inside) fail(outside_frame);
    return inside;
}

void race_recorder::on_link_exchange(uint64_t frame, const model1_link_board& board) {
    if (!event_in_frame(frame)) return;
    frame_events& events = *recording_->frames.back().events;
    if (events.link) return fail("duplicate replay link event");
    if (used > cap || cap - used < link_event_bytes) return fail(limit_reached);
    try {
        auto e = std::make_unique<link_event>();
        e->memory = board.memory;
        e->enable = board.enable;
        e->status = board.status;
        e->exchanged = board.exchanged;
        e->failed = board.failed;
        e->exchange_count = board.exchange_count;
        events.link = std::move(e);
    } catch (const std::bad_alloc&) {
        return fail(allocation_failed);
    }
    used += link_event_bytes;
}

void race_recorder::on_sound_reply(uint64_t frame, int scanline, uint8_t byte) {
    if (!event_in_frame(frame)) return;
    std::vector<uart_event>& replies = recording_->frames.back().events->sound_replies;
    if (!grow(replies)) return;
    // The scanline goes through uint32_t first so that a negative one cannot spread its sign into
    // the byte's bits. Scanline 100 with byte 0x41 is stored as 0x4100000064.
    replies.push_back({static_cast<uint64_t>(static_cast<uint32_t>(scanline)) | uint64_t{byte} << 32});
}

std::string race_recorder::complete_frame() {
    const std::vector<replay_frame>* frames = recording_ ? &recording_->frames : nullptr;
    if (!attached || !frame_open || machine.scanline != 0 || !frames || frames->empty() ||
        machine.frame_number != frames->back().frame + 1)
        return "invalid replay frame completion";
    frame_open = false;
    replay_frame& last = recording_->frames.back();
    // A machine with a link board must have produced its exchange during the frame, and one
    // without must not have.
    if (capture_events && error_.empty() && last.events && (last.events->link != nullptr) != (machine.link != nullptr))
        fail("replay link event was not captured");
    if (error_.empty()) last.hash = recording_ram_hash(machine);
    if (error_.empty() && capture_scenes) {
        const std::size_t n = recording_->frames.size();
        // The capture is handed the previous frame's scene, or the initial scene for the first
        // frame, and the same pointer becomes this frame's scene afterwards.
        std::shared_ptr<const model1::render_scene> scene =
            n >= 2 ? recording_->frames[n - 2].scene : recording_->initial_scene;
        std::size_t bytes = 0;
        try {
            const std::string message = machine.capture_render_scene(scene, bytes);
            if (!message.empty()) {
                error_ = message;
            } else if (bytes > race_recording::MAX_SCENE_BYTES - std::min(recording_->scene_bytes, race_recording::MAX_SCENE_BYTES)) {
                fail("replay scene recording memory limit reached");
            } else {
                recording_->scene_bytes += bytes;
                last.scene = std::move(scene);
            }
        } catch (const std::bad_alloc&) {
            fail("replay scene recording allocation failed");
        }
    }
    return error_;
}

// Undoes the newest frame under the same boundary conditions as complete_frame, then detaches. The
// frame vector keeps its capacity after pop_back, so only the event charges are given back.
std::string race_recorder::drop_frame() {
    const std::vector<replay_frame>* frames = recording_ ? &recording_->frames : nullptr;
    if (!attached || !frame_open || machine.scanline != 0 || !frames || frames->empty() ||
        machine.frame_number != frames->back().frame + 1)
        return "invalid replay frame completion";
    if (!error_.empty()) return error_;
    const replay_frame& last = recording_->frames.back();
    if (last.events) {
        used -= events_record_bytes;
        if (last.events->link) used -= link_event_bytes;
        used -= last.events->sound_replies.capacity() * sound_reply_bytes;
    }
    recording_->frames.pop_back();
    detach();
    frame_open = false;
    return "";
}

void race_recorder::add_checkpoint(std::function<bool(model1&)> restorer) {
    if (!recording_) return;
    recording_->add_checkpoint({recording_->frames.size(), std::move(restorer)});
}

void race_recorder::set_start_checkpoint(std::function<bool(model1&)> restorer) {
    if (recording_) recording_->start_checkpoint = std::move(restorer);
}

// Keeps the recorded frames and their byte count, so the cap covers the recording before and after
// the interruption together.
std::string race_recorder::resume() {
    if (!recording_) return "replay recording has no data to resume";
    if (attached || (capture_events && any_board_hook(machine))) return "replay recording hooks are already in use";
    error_.clear();
    frame_open = false;
    return attach_hooks();
}

std::string replay_race_frame(model1& machine, const replay_frame& frame) {
    if (!frame.events) return "replay simulation data is unavailable";
    if (machine.scanline != 0 || machine.frame_number != frame.frame) return "replay frame does not match the checkpoint";
    if (any_board_hook(machine)) return "replay playback hooks are already in use";
    if (machine.sound) return "replay playback requires an isolated silent sound board";
    const frame_events& events = *frame.events;
    if ((events.link != nullptr) != (machine.link != nullptr)) return "replay link configuration differs";
    if (std::string message = check_replay_inputs(machine, events.inputs); !message.empty()) return message;
    machine.look_back = events.look_back != 0;

    bool link_used = false;
    std::size_t next_reply = 0;
    // The hooks below refer to local variables, so they must be removed on every way out. Being
    // declared after those locals, this guard is destroyed before them.
    struct removed {
        model1& m;
        ~removed() {
            m.link_exchange = nullptr;
            m.uart_byte_source = nullptr;
        }
    } remove_sources{machine};
    try {
        machine.link_exchange = [&](uint64_t, model1::link_board& board) {
            link_used = true;
            if (!events.link) return;
            board.memory = events.link->memory;
            board.enable = events.link->enable;
            board.status = events.link->status;
            board.exchanged = events.link->exchanged;
            board.failed = events.link->failed;
            board.exchange_count = events.link->exchange_count;
        };
        // Hands out replies strictly in order, each only at its recorded scanline. Bit 8 marks a
        // reply as present: byte 0 returns 0x100, while 0 means none.
        machine.uart_byte_source = [&](uint64_t, int scanline) -> int {
            if (next_reply < events.sound_replies.size() && events.sound_replies[next_reply].scanline() == scanline)
                return 0x100 | events.sound_replies[next_reply++].byte();
            return 0;
        };
    } catch (const std::bad_alloc&) {
        return "replay playback allocation failed";
    }
    machine.run_frame();
    // A reply whose scanline never came up holds back all those after it, so leftover replies show
    // that the run took another path.
    if (link_used != (events.link != nullptr) || next_reply != events.sound_replies.size())
        return "replay external events diverged";
    if (recording_ram_hash(machine) != frame.hash) return "replay simulation diverged";
    return "";
}

} // namespace race_replay

namespace game::vr {

// Order matters: live bytes 6 to 15 overwrite part of the stored range 5 to 198 copied before
// them. Byte 199 and everything not copied stay zero.
link_snapshot retire_local_snapshot(link_snapshot stored, const link_snapshot& live) {
    link_snapshot out{};
    out[0] = stored[0];
    out[2] = stored[2];
    out[3] = stored[3];
    std::copy(stored.begin() + 5, stored.begin() + 199, out.begin() + 5);
    out[1] = live[1];
    std::copy(live.begin() + 6, live.begin() + 16, out.begin() + 6);
    out[4] = 1;
    // Only when live byte 1 is 1 does the block from 200 to 467 carry over, with byte 286 cleared
    // after the copy.
    if (live[1] == 1) {
        std::copy(live.begin() + 200, live.begin() + 468, out.begin() + 200);
        out[286] = 0;
    }
    return out;
}

// Keeps bytes 0 to 198 apart from 1 and 4, and zeroes the rest, needing no live memory.
link_snapshot retire_lan_snapshot(link_snapshot snapshot) {
    std::fill(snapshot.begin() + 199, snapshot.end(), uint8_t{0});
    snapshot[1] = 2;
    snapshot[4] = 1;
    return snapshot;
}

} // namespace game::vr
