// Virtua Racing's race replay: the playback machine, the moves through the
// recording (render scenes, or the recorded frames run again), the transport
// that paces it against the display, and the commands of the front end.
#include "game/vr/replay_session.h"

#include "blend/render_scene.h"
#include "board/machine_inputs.h"
#include "board/rom_set_copy.h"
#include "game/vr/game_host.h"
#include "game/vr/race_recorder.h"
#include "game/vr/replay_cameras.h"
#include "game/vr/vr_game.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace game::vr {

namespace {

using race_replay::race_recording;
using race_replay::replay_playback;

// A failed move leads here too: it clears started, and the next seek or run then answers with this
// text until begin succeeds again.
constexpr const char* not_started = "replay has not started";
constexpr const char* beyond = "replay seek is beyond the recording";
// An interrupted race is shown from this many frames before where it stands.
constexpr uint64_t interrupted_lead = 1725;

// The number of frame records is also the highest valid position: with 100 records, positions run
// from 0 to 100, so range checks compare with > and not >=. A playback without a recording counts
// as length 0.
uint64_t length_of(const replay_playback& p) { return p.recording ? p.recording->frames.size() : 0; }

// The moves through a recording on the playback machine.
class playback_moves {
public:
    // The machine pointer is dereferenced here, so it must be set beforehand. The object keeps
    // nothing but two references; all lasting state is in the replay_playback, which is why a
    // temporary object per call is enough.
    explicit playback_moves(replay_playback& p) : p(p), m(*p.machine) {}

    // Makes the playback ready at position a. Scene mode is there on return. Simulation mode only
    // restores a state before a and sets the target, and run_to_target has to run the frames in
    // between. The flag started is cleared after the argument checks, so a later failure leaves
    // the playback refusing moves.
    std::string begin(uint64_t a) {
        if (!p.recording) return "replay recording is unavailable";
        if (a > length_of(p)) return beyond;
        p.started = false;
        if (p.mode == 1) {
            if (p.recording->frames.empty()) return "replay recording is empty";
            std::string r = load_scene(a);
            p.started = r.empty();
            return r;
        }
        // Only the first record is examined, as a sample for the whole recording. An empty
        // recording passes this test; its only position, 0, then depends on start_restorer.
        if (!p.recording->frames.empty() && !p.recording->frames.front().events)
            return "replay simulation data is unavailable";
        if (std::string r = restore_for(a); !r.empty()) return r;
        p.target_position = a;
        p.started = true;
        return "";
    }

    // In scene mode the move is complete on return. In simulation mode this at most restores an
    // earlier state and sets the target; the frames up to it run in run_to_target.
    std::string seek(uint64_t a) {
        if (!p.started) return not_started;
        if (a > length_of(p)) return beyond;
        if (p.mode == 1) return load_scene(a);
        const race_replay::replay_checkpoint* below = latest_checkpoint_below(a);
        // The machine runs on from where it stands unless the target lies behind it or a
        // checkpoint is nearer to the target. At position 100 with target 500, a checkpoint at 400
        // is restored and 100 frames are left to run; with the latest one at 60, the machine
        // continues from 100. A target of 90 needs a restore in either case, since the frames run
        // only forwards.
        if (!(p.machine_position <= a && (!below || below->frame_index <= p.machine_position))) {
            if (std::string r = restore_for(a); !r.empty()) {
                p.started = false;
                return r;
            }
        }
        p.target_position = a;
        return "";
    }

    // Simulation mode: frames far from the target run unseen, the last two
    // drawn so that the blend has both of its frames.
    std::string run_to_target(uint64_t budget) {
        if (!p.started) return not_started;
        const auto& frames = p.recording->frames;
        // The position advances only after the frame ran without a message, so it still counts
        // just the completed frames when one fails.
        auto run_one = [&]() -> std::string {
            std::string r = race_replay::replay_race_frame(m, frames[p.machine_position]);
            if (!r.empty()) {
                p.started = false;
                return r;
            }
            ++p.machine_position;
            return "";
        };
        // The budget limits the frames run in one call, so the target may need several calls. From
        // 10 to 100 with a budget of 30, this block runs 30 frames unseen and leaves the machine
        // at 40. With a budget of 300 it runs 88, reaches 98, and the block below draws the last
        // two. The test for a gap of at least 3 also keeps the unsigned subtraction from wrapping.
        if (p.target_position >= p.machine_position + 3) {
            const bool output = m.frame_output;
            m.frame_output = false;
            const uint64_t n = std::min(p.target_position - p.machine_position - 2, budget);
            std::string r;
            for (uint64_t i = 0; i < n && r.empty(); ++i) r = run_one();
            // The flag is put back before the error is looked at; otherwise a failed frame would
            // leave the machine without output.
            m.frame_output = output;
            if (!r.empty()) return r;
            budget -= n;
        }
        // The first comparison must precede the subtraction, which would wrap for a target behind
        // the machine. After a budget-limited run above, the gap is still larger than 2 or the
        // budget is 0, so nothing is drawn too early.
        if (p.target_position > p.machine_position && p.target_position - p.machine_position <= 2) {
            const uint64_t n = std::min<uint64_t>(budget, 2);
            for (uint64_t i = 0; i < n && p.machine_position < p.target_position; ++i)
                if (std::string r = run_one(); !r.empty()) return r;
        }
        return "";
    }

private:
    // Jumps straight to position a, at the same cost in either direction. Position a is the state
    // after record a - 1, so it takes that record's scene, and position 0 takes the initial one.
    // On failure both positions keep their old values, though the machine may already hold the new
    // scene.
    std::string load_scene(uint64_t a) {
        const race_recording& rec = *p.recording;
        const auto& scene = a == 0 ? rec.initial_scene : rec.frames[a - 1].scene;
        const auto fail = [&](std::string message) {
            p.started = false;
            return message;
        };
        if (!scene) return fail("replay scene is unavailable");
        try {
            if (std::string r = m.load_render_scene(*scene); !r.empty()) return fail(r);
        } catch (const std::bad_alloc&) {
            return fail("replay scene playback allocation failed");
        }
        // The loaded scene has to prove that it belongs to this record. If record 4 has frame
        // 1200, position 5 must show frame number 1201 and the recorded RAM hash. Position 0 has
        // no record before it and so no hash; its frame number is compared with the first
        // record's, which needs a recording that is not empty.
        const bool matches = a == 0 ? m.frame_number == rec.frames.front().frame
                                    : m.frame_number == rec.frames[a - 1].frame + 1 &&
                                          recording_ram_hash(m) == rec.frames[a - 1].hash;
        if (!matches) return fail("replay scene differs from the recording");
        // Both positions move together, so at_rest holds after every successful scene load and
        // run_to_target finds nothing to do.
        p.machine_position = p.target_position = a;
        return "";
    }

    // The comparison is strict: a checkpoint exactly at a is passed over, so after a restore at
    // least one frame runs to reach a. The scan makes no assumption about the order of the
    // checkpoints. The pointer leads into the recording and lasts no longer than it.
    const race_replay::replay_checkpoint* latest_checkpoint_below(uint64_t a) const {
        const race_replay::replay_checkpoint* found = nullptr;
        for (const auto& c : p.recording->checkpoints)
            if (c.frame_index < a && (!found || c.frame_index > found->frame_index)) found = &c;
        return found;
    }

    // Takes the machine to the latest checkpoint before a, or to the recording's start if there is
    // none, and sets machine_position to match. The target is left to the caller.
    std::string restore_for(uint64_t a) {
        const race_replay::replay_checkpoint* c = latest_checkpoint_below(a);
        if (!c) {
            if (!p.start_restorer) return "replay checkpoint restoration is unavailable";
            if (std::string r = p.start_restorer(); !r.empty()) return r;
            p.machine_position = 0;
            return "";
        }
        if (!c->restorer || !c->restorer(m)) return "could not restore the race replay checkpoint";
        // This runs before the comparison below, so whatever it changes in the machine is included
        // in the check.
        if (p.after_restore) p.after_restore();
        const auto& frames = p.recording->frames;
        // A checkpoint is compared with the record before it, frames[frame_index - 1]. Index 0
        // would wrap around there, and one beyond the length would read past the end.
        if (c->frame_index == 0 || c->frame_index > frames.size()) return "replay checkpoint diverged";
        const auto& record = frames[c->frame_index - 1];
        if (m.frame_number != record.frame + 1 || recording_ram_hash(m) != record.hash)
            return "replay checkpoint diverged";
        p.machine_position = c->frame_index;
        return "";
    }

    replay_playback& p;
    model1& m;
};

// A session is active exactly while playback_machine is set. start builds everything in local
// variables and hands it to the members after the last check, so a failed start leaves the session
// stopped and its transport unchanged.
class vr_replay_session final : public replay_session {
public:
    vr_replay_session(model1& live, replay_support& support) : live(live), support(support) {}
    // Going through stop lets an interrupted race resume its recording even if the front end drops
    // a running session.
    ~vr_replay_session() override { stop(); }

    std::string start(bool start_paused_at_end, bool during_race, uint64_t now_ns, bool sky_filter,
                      bool antialiasing_off) override;
    void stop() override;
    model1* machine() override { return playback_machine.get(); }
    race_replay::replay_playback* playback() override { return playback_.get(); }
    const replay_transport& transport() const override { return t; }
    bool paused() const override { return t.paused; }
    bool interrupted_race() const override { return t.interrupted_race; }
    void pause(uint64_t now_ns) override;
    std::string toggle_play(uint64_t now_ns) override;
    int step_speed(int delta, uint64_t now_ns) override;
    std::string set_direction(int direction, uint64_t now_ns) override;
    std::string restart(uint64_t now_ns) override;
    std::string step_forward(uint64_t now_ns) override;
    std::string change_camera(int kind) override;
    std::string cycle_target(int direction) override;
    std::string advance(uint64_t now_ns, bool presented, bool reset_clock, double refresh_hz) override;

private:
    uint64_t length() const { return length_of(*playback_); }
    bool at_rest() const { return playback_->machine_position == playback_->target_position; }
    // Like length and at_rest, these helpers dereference playback_, so the public operations test
    // it before they call them.
    std::string seek(uint64_t a) { return playback_moves(*playback_).seek(a); }
    std::string run_to_target(uint64_t budget) { return playback_moves(*playback_).run_to_target(budget); }
    // The pending frames are not touched: some callers keep them as the blend position, and the
    // others clear them separately.
    void clear_pacing(uint64_t now_ns) {
        t.last_time = now_ns;
        t.elapsed_sum = t.snapped_sum = t.mean_interval = 0.0;
    }
    void clock(uint64_t now_ns, bool reset, double refresh_hz);
    std::string play_backwards();
    bool followed_car_visible(double moment);
    // A still picture shows a command's effect; a blending one is drawn anew anyway.
    void redraw_unless_blending() {
        if (!playback_machine->blending_on) playback_machine->redraw();
    }

    model1& live;
    replay_support& support;
    std::unique_ptr<model1> playback_machine;
    // This holds a plain pointer to playback_machine, so it has to be released first, as stop
    // does.
    std::unique_ptr<replay_playback> playback_;
    std::shared_ptr<const race_recording> recording;
    replay_transport t;
};

std::string vr_replay_session::start(bool start_paused_at_end, bool during_race, uint64_t now_ns, bool sky_filter,
                                     bool antialiasing_off) {
    if (playback_machine) return "replay is already active";
    if (!support.replay_allowed()) return "Race replay is unavailable in this game";
    const bool interrupting = during_race && support.racing();
    std::shared_ptr<const race_recording> rec = support.recording(!interrupting);
    if (!rec || rec->frames.empty()) {
        const std::string& last = support.last_message();
        return last.empty() ? "No race replay is available yet" : last;
    }
    try {
        model1::regions images = copy_rom_set(live);
        images.playback_machine = true;
        auto machine = std::make_unique<model1>(std::move(images));
        machine->set_render_scale(live.render_scale);
        machine->set_aspect(live.aspect);
        machine->set_smooth(live.blending_on);
        machine->set_sky_filter(sky_filter);
        if (machine->edge_smoothing != antialiasing_off) {
            machine->edge_smoothing = antialiasing_off;
            machine->recheck_gpu3d();
        }
        machine->sync_replay_render_settings(live);
        machine->frame_output = true;

        auto playback = std::make_unique<replay_playback>();
        playback->machine = machine.get();
        playback->recording = rec;
        // Scene mode needs no restorer functions, so both stay empty here.
        playback->mode = 1;
        const uint64_t n = rec->frames.size();
        // Being paused at the end takes precedence over the interrupted race. An interrupted race
        // with 5000 frames starts at 3275; one with 1000 frames is shorter than the lead and
        // starts at 0 instead of wrapping below it.
        const uint64_t first = start_paused_at_end ? n : interrupting ? (n > interrupted_lead ? n - interrupted_lead : 0) : 0;
        if (std::string r = playback_moves(*playback).begin(first); !r.empty()) return r;
        if (!initialize_replay_camera(*machine)) return "Could not initialize the replay camera";

        // The picture of frame number f belongs to moment f - 1. With the playback machine at
        // frame number 1201 and the live picture at 1200.4, pending becomes 0.4.
        t.pending = 0.0;
        // The paused picture takes up the live picture's blend moment.
        if (start_paused_at_end && live.keep_request)
            t.pending = std::clamp(live.shown_time - (static_cast<double>(machine->frame_number) - 1.0), -1.0, 1.0);
        t.speed_index = 2;
        t.direction = 1;
        clear_pacing(now_ns);
        t.paused = start_paused_at_end;
        t.interrupted_race = interrupting;
        // Nothing below can fail any more. Moving the owner leaves the machine at its address, so
        // the pointer inside playback stays valid.
        recording = std::move(rec);
        playback_machine = std::move(machine);
        playback_ = std::move(playback);
    } catch (const std::bad_alloc&) {
        return "Could not allocate the replay machine";
    }
    // The recording is suspended only once the replay stands; a start that fails lets it continue.
    // The matching resume is in stop.
    if (interrupting) support.suspend_recording();
    return "";
}

void vr_replay_session::stop() {
    // This has to be read before the resets, because it tests playback_machine. A second stop
    // finds no machine and does not resume the recording twice.
    const bool resume = playback_machine && t.interrupted_race;
    playback_.reset();
    recording.reset();
    playback_machine.reset();
    if (resume) support.resume_recording();
    t.paused = false;
    t.interrupted_race = false;
}

// Turns the time since the last call into recorded frames owed, added to pending. When the
// pictures arrive at a steady whole number of refreshes, the measured time is smoothed to that
// rhythm; otherwise it is used as it is.
void vr_replay_session::clock(uint64_t now_ns, bool reset, double refresh_hz) {
    // The difference is read as signed, so a time slightly before last_time gives a small negative
    // step and not an enormous one.
    const double dt = static_cast<double>(static_cast<int64_t>(now_ns - t.last_time)) / 1e9;
    t.last_time = now_ns;
    // advance asks for this while paused: last_time keeps up, pending does not grow, and the pause
    // is not made up for on resuming.
    if (reset) {
        t.elapsed_sum = t.snapped_sum = t.mean_interval = 0.0;
        return;
    }
    // The first interval is taken whole; later ones move the mean by a twentieth of their
    // difference, so a single late picture hardly affects it.
    t.mean_interval = t.mean_interval <= 0.0 ? dt : t.mean_interval + (dt - t.mean_interval) * 0.05;
    double step = dt;
    const double x = t.mean_interval * refresh_hz;
    const double k = std::round(x);  // halves away from zero
    // The mean interval must lie within 0.12 of a whole number of refreshes. At 60 Hz, a mean of
    // 1/30 s gives 2.0 and locks. A mean of 0.0225 s gives 1.35, so the raw dt is used and both
    // sums start afresh. A refresh rate of 0 or a gap over half a second has the same effect.
    if (refresh_hz <= 0.0 || dt > 0.5 || k < 1.0 || std::abs(x - k) >= 0.12) {
        t.elapsed_sum = t.snapped_sum = 0.0;
    } else {
        // In step with the display: whole refresh periods, drifting towards
        // the real time, so that every picture moves by the same amount.
        const double period = 1.0 / refresh_hz;
        const double m = std::max(1.0, std::round(refresh_hz * dt)) * period;
        t.elapsed_sum += dt;
        const double d = t.elapsed_sum - t.snapped_sum;
        // At 60 Hz with empty sums and dt = 0.018 s, m is one period, 0.01667, and d is 0.018. The
        // step is m plus a tenth of the difference, 0.0168, and the remaining 0.0012 stays in the
        // sums for later calls. If the two differ by more than two periods, the whole debt is
        // handed over at once.
        step = std::abs(d - m) > 2.0 * period ? d : m + (d - m) * 0.1;
        step = std::max(step, 0.0);
        t.snapped_sum += step;
        // Only the difference of the sums matters. It is kept while both are brought back near
        // zero, so a long replay does not lose precision.
        if (t.snapped_sum > 1e6) {
            t.elapsed_sum -= t.snapped_sum;
            t.snapped_sum = 0.0;
        }
    }
    // At normal speed, one sixtieth of a second adds about 0.96 frames, so now and then a picture
    // shows no new frame. The direction plays no part here; pending grows in both.
    t.pending += step * t.frame_rate * t.speed();
}

// Each pass either continues an unfinished move or pays out the whole frames in pending. The
// fraction that remains is the blend position for the picture.
std::string vr_replay_session::advance(uint64_t now_ns, bool presented, bool reset_clock, double refresh_hz) {
    if (!playback_) return not_started;
    if (reset_clock) {
        clear_pacing(now_ns);
        return "";
    }
    std::string result;
    replay_playback& p = *playback_;
    if (t.direction >= 0 || t.paused) {
        // An earlier seek is still being worked off, 30 frames per pass so that the front end
        // stays responsive. The clock is cleared meanwhile, so this time is not charged as
        // playback as well.
        if (!at_rest()) {
            result = run_to_target(30);
            t.pending = 0.0;
            clear_pacing(now_ns);
        } else if (presented || t.paused) {
            clock(now_ns, t.paused, refresh_hz);
            if (!t.paused && t.pending >= 1.0) {
                uint64_t i = 0;
                // With 2.3 pending, two frames are taken and 0.3 remains. Near the end no more
                // frames are taken than the recording has left.
                while (t.pending >= 1.0 && i < length() - p.machine_position) {
                    t.pending -= 1.0;
                    ++i;
                }
                if (i > 0) result = seek(p.machine_position + i);
            }
            if (result.empty() && !at_rest()) result = run_to_target(300);
        }
    } else if (presented) {
        clock(now_ns, false, refresh_hz);
        result = play_backwards();
    }
    // At the end the transport pauses and drops the remaining fraction, since there is no later
    // frame to blend towards. toggle_play recognises this state and starts from the beginning.
    if (result.empty() && !t.paused && t.direction > 0 && (!p.recording || p.machine_position >= length())) {
        t.paused = true;
        t.pending = 0.0;
        clear_pacing(now_ns);
    }
    return result;
}

// The followed car is in the replay camera's view at `moment`.
bool vr_replay_session::followed_car_visible(double moment) {
    // The caller must have checked that replay_camera_override is set, as it is dereferenced
    // below. A target of 0 means the car whose record address the game keeps at
    // player_record_address.
    model1& m = *playback_machine;
    if (!m.replay_camera_available_at(moment)) return false;
    uint32_t car = m.replay_camera_override->target;
    if (car == 0) car = peek32(m, player_record_address);
    const std::vector<uint32_t> targets = m.replay_camera_targets();
    return std::find(targets.begin(), targets.end(), car) != targets.end();
}

// Works off pending towards position 0. With a following camera it goes frame by frame to find
// where the car leaves the view; otherwise one seek covers all owed frames.
std::string vr_replay_session::play_backwards() {
    replay_playback& p = *playback_;
    model1& m = *playback_machine;
    const bool follows = p.mode == 1 && m.replay_camera_override && m.replay_camera_override->anchor_flag;
    if (follows) {
        // The replay stops where the followed car leaves the recorded view:
        // running on backwards would show an empty stretch of road.
        const bool output = m.frame_output;
        m.frame_output = false;
        auto frame_moment = [&m] { return static_cast<double>(m.frame_number) - 1.0; };
        bool moved = false;
        // Every return of this branch goes through here, so frame_output is restored on errors
        // too. Output is off while positions are tried, and a still picture is redrawn once at the
        // end.
        auto finish = [&](std::string r) {
            m.frame_output = output;
            if (r.empty() && moved && output && !m.blending_on) m.redraw();
            return r;
        };
        bool visible = followed_car_visible(frame_moment());
        while (t.pending >= 1.0 && p.machine_position > 0) {
            const uint64_t before = p.machine_position;
            if (std::string r = seek(before - 1); !r.empty()) return finish(r);
            const bool now_visible = followed_car_visible(frame_moment());
            // Only the change from visible to hidden stops the replay. If the car is out of view
            // at the outset, playback runs on until it has come into view and left again. The
            // position before the step is then loaded again, as the machine already stands one
            // frame too far.
            if (visible && !now_visible) {
                if (seek(before).empty() && followed_car_visible(frame_moment())) {
                    t.pending = 0.0;
                    t.paused = true;
                    moved = true;
                    return finish("");
                }
                return finish("replay camera boundary could not be restored");
            }
            visible = now_visible;
            t.pending -= 1.0;
            moved = true;
        }
        // The picture can lie between two frames: at moment 1200 with 0.4 pending it shows 1199.6.
        // If the car is out of view there, the replay stops on the whole frame.
        if (visible && t.pending > 0.0 &&
            !followed_car_visible(frame_moment() - std::min(t.pending, 1.0))) {
            t.pending = 0.0;
            t.paused = true;
            if (!followed_car_visible(frame_moment())) return finish("replay camera boundary could not be restored");
        }
        if (p.machine_position == 0) {
            t.pending = 0.0;
            t.paused = true;
        }
        return finish("");
    }
    std::string result;
    if (t.pending >= 1.0) {
        uint64_t i = 0;
        while (t.pending >= 1.0 && i < p.machine_position) {
            t.pending -= 1.0;
            ++i;
        }
        result = seek(p.machine_position - i);
        if (result.empty() && p.machine_position == 0 && p.target_position == 0) m.redraw();
    }
    // This matters in simulation mode, where going back means restoring an earlier state and
    // running forwards to the new target.
    if (result.empty() && !at_rest()) result = run_to_target(300);
    if (p.machine_position == 0 && p.target_position == 0) t.paused = true;
    return result;
}

// Unlike the commands that move the replay, this keeps pending, so the picture stays at its blend
// moment. The clamp keeps it within one frame of the shown position.
void vr_replay_session::pause(uint64_t now_ns) {
    if (!playback_) return;
    t.paused = true;
    t.pending = std::clamp(t.pending, -1.0, 1.0);
    t.last_time = now_ns;
}

std::string vr_replay_session::toggle_play(uint64_t now_ns) {
    if (!playback_) return not_started;
    // The seek comes before any change to the transport, so if it fails the replay stays paused as
    // it was.
    if (t.paused && playback_->target_position == length()) {
        // At the end, play means from the beginning.
        if (std::string r = seek(0); !r.empty()) return r;
        t.direction = 1;
        t.pending = 0.0;
        clear_pacing(now_ns);
        t.paused = false;
    } else if (t.paused) {
        // Play resumes forwards even after running backwards. In reverse, 0.4 pending means 0.4
        // before the shown frame, so it becomes -0.4, and the replay makes that up first instead
        // of jumping ahead.
        t.pending = std::clamp(t.pending, -1.0, 1.0) * t.direction;
        t.direction = 1;
        t.last_time = now_ns;
        t.paused = false;
    } else {
        t.pending = std::clamp(t.pending, -1.0, 1.0);
        t.last_time = now_ns;
        t.paused = true;
    }
    return "";
}

int vr_replay_session::step_speed(int delta, uint64_t now_ns) {
    // Anything but index 1 goes to 1: at 4x, a delta of 0 gives 0.5x, and the next one 1x. Other
    // deltas stop at the ends of the table, which keeps speed() within it.
    if (delta == 0)
        t.speed_index = t.speed_index == 1 ? 2 : 1;
    else
        t.speed_index = std::clamp(t.speed_index + delta, 0, 4);
    t.pending = 0.0;
    clear_pacing(now_ns);
    return t.speed_index;
}

std::string vr_replay_session::set_direction(int direction, uint64_t now_ns) {
    if (!playback_) return not_started;
    playback_machine->sync_replay_render_settings(live);
    t.direction = direction;
    t.pending = 0.0;
    clear_pacing(now_ns);
    // If the replay already stands at the end it would run towards, it stays paused: position 0
    // for backwards, the full length for forwards.
    t.paused = playback_->target_position == (direction >= 0 ? length() : 0);
    if (playback_->machine_position == 0 && playback_->target_position == 0) playback_machine->redraw();
    return "";
}

std::string vr_replay_session::restart(uint64_t now_ns) {
    if (!playback_) return not_started;
    playback_machine->sync_replay_render_settings(live);
    // As in toggle_play, the transport changes only after the seek has succeeded.
    if (std::string r = seek(0); !r.empty()) return r;
    t.direction = 1;
    t.pending = 0.0;
    clear_pacing(now_ns);
    t.paused = false;
    if (at_rest()) playback_machine->redraw();
    return "";
}

std::string vr_replay_session::step_forward(uint64_t now_ns) {
    if (!playback_) return not_started;
    playback_machine->sync_replay_render_settings(live);
    // A step during an unfinished move or at the end is ignored without a message. The paused flag
    // is left alone, and in simulation mode the next advance runs the frame.
    if (!at_rest() || playback_->target_position >= length()) return "";
    t.direction = 1;
    t.pending = 0.0;
    clear_pacing(now_ns);
    return seek(playback_->target_position + 1);
}

std::string vr_replay_session::change_camera(int kind) {
    if (!playback_machine) return not_started;
    model1& m = *playback_machine;
    // A kind outside 0 to 2 changes nothing and is reported as a failure.
    const bool changed = kind == 0   ? cycle_replay_camera(m)
                         : kind == 1 ? toggle_replay_live_camera(m)
                         : kind == 2 ? cycle_replay_vr_view(m)
                                     : false;
    if (!changed) return "Replay camera could not be changed";
    redraw_unless_blending();
    return "";
}

std::string vr_replay_session::cycle_target(int direction) {
    if (!playback_machine) return not_started;
    if (!cycle_replay_target(*playback_machine, direction)) return "No other captured car is available";
    redraw_unless_blending();
    return "";
}

} // namespace

// The session keeps references to both arguments, so they must outlive it; its destructor may
// still call support to resume the recording.
std::unique_ptr<replay_session> make_replay_session(model1& live, replay_support& support) {
    return std::make_unique<vr_replay_session>(live, support);
}

} // namespace game::vr
