/*
 * Plays a recording into the machine and lets live play extend it. load_input_replay reads and
 * cuts the recording, then run_input_replay steps the machine through it and checks where it ended
 * up. On success the replayed frames are copied into the session, so record_input_frame appends
 * after them and save_input_recording writes a run that still begins at the cold boot. The
 * session's `active` flag gates both of those calls.
 */
#include "host/input_replay.h"

#include "board/machine_inputs.h"
#include "board/model1.h"
#include "common/log.h"
#include "host/program.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

void save_input_recording(input_recording_session& session, const model1& machine, const char* label) {
    if (!session.active) return;
    // Taken afresh at each save, so the machine must stand just after the last recorded frame when
    // this is called.
    session.recording.ram_hash = recording_ram_hash(machine);
    const std::string error = write_input_recording(session.path, session.game_id, session.recording);
    if (!error.empty()) {
        m1::log_line("input recording: %s\n", error.c_str());
        return;
    }
    // With 1,000 replayed frames and 1,600 in all, 600 are live. The min keeps the unsigned
    // subtraction from wrapping.
    const std::size_t frames = session.recording.frames.size();
    m1::log_line("input recording: %s: saved %zu frames (%zu live) to %s, RAM hash %016" PRIx64 "\n", label, frames,
                 frames - std::min(frames, session.replayed), session.path.c_str(), session.recording.ram_hash);
}

void record_input_frame(input_recording_session& session, const model1& machine) {
    if (!session.active) return;
    if (session.recording.frames.size() >= input_recording_max_frames) {
        // Save before clearing `active`, since an inactive session saves nothing. The frame about
        // to run is not appended, so the hash still belongs to the last stored frame.
        save_input_recording(session, machine, "frame limit reached");
        session.active = false;
        return;
    }
    session.recording.frames.push_back(read_analog_channels(machine));
}

int load_input_replay(const std::string& path, std::string_view game_id, int64_t until, input_recording& out) {
    if (const std::string error = open_input_replay(path, game_id, out); !error.empty()) {
        std::fprintf(stderr, "input replay: %s\n", error.c_str());
        return 2;
    }
    if (until < 0) return 0;
    // The count must be below the recording's length: of 500 frames, 499 is taken and 500 refused.
    // Zero is allowed and leaves no frames to replay.
    if (static_cast<uint64_t>(until) >= out.frames.size()) {
        std::fprintf(stderr, "--replay-until %ld: the recording has %zu frames; give fewer (or leave it out to replay them all)\n",
                     static_cast<long>(until), out.frames.size());
        return 2;
    }
    out.frames.resize(static_cast<std::size_t>(until));
    return 0;
}

namespace {

bool sdl_cancelled() {
    SDL_Event event;
    bool cancel = false;
    // Empties the whole queue even after a hit; the other events in it are dropped.
    while (SDL_PollEvent(&event))
        cancel = cancel || event.type == SDL_EVENT_QUIT ||
                 (event.type == SDL_EVENT_KEY_DOWN && event.key.scancode == SDL_SCANCODE_ESCAPE);
    return cancel;
}

void set_title(SDL_Window* window, const std::string& text) {
    if (window) SDL_SetWindowTitle(window, text.c_str());
}

} // namespace

bool run_input_replay(input_replay_runner& r) {
    model1& m = r.machine;
    const std::size_t count = r.recording.frames.size();
    set_title(r.window, r.replaying + ": replaying inputs to manual handoff...");
    const uint64_t start = SDL_GetTicksNS();
    // Off for the whole replay; each way out below has to switch it on again.
    m.frame_output = false;
    for (std::size_t i = 0; i < count; ++i) {
        // Frame 0 counts too, so the player can cancel before anything has run.
        if (i % 120 == 0) {
            set_title(r.window, r.replaying + ": replaying inputs " + std::to_string(i) + "/" +
                                    std::to_string(count) + " (Esc cancels)");
            if (r.cancelled ? r.cancelled() : sdl_cancelled()) {
                m1::log_line("input replay: cancelled\n");
                m.frame_output = true;
                return false;
            }
        }
        // The inputs go in before run_frame, and a message here stops the replay with that frame
        // not run.
        if (const std::string message = check_replay_inputs(m, r.recording.frames[i]); !message.empty()) {
            m1::log_line("input replay frame %zu: %s\n", i + 1, message.c_str());
            m.frame_output = true;
            return false;
        }
        m.run_frame();
        m.samples.clear();
    }
    const uint64_t hash = recording_ram_hash(m);
    auto box = [&](const std::string& text) {
        if (r.error_box) r.error_box(text);
        else show_message_box(SDL_MESSAGEBOX_ERROR, game_display_title(), text);
    };
    // The stored hash describes the state after the full recording, so a run cut short by
    // --replay-until has nothing to compare it with.
    if (!r.until_given && hash != r.recording.ram_hash) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "Input replay diverged before handoff; refusing manual play. Expected RAM hash %" PRIx64
                      ", got %" PRIx64,
                      r.recording.ram_hash, hash);
        m1::log_line("%s\n", text);
        box(text);
        m.frame_output = true;
        return false;
    }
    // This test also holds for a cut replay, where the hash was not compared.
    if (r.credits_preview && (m.read8(0x40F008) != 13 || m.read8(0x40F009) != 9)) {
        box("Credits preview: the verified recording did not reach the ending.");
        m1::log_line("credits preview: ending sequence missing\n");
        m.frame_output = true;
        return false;
    }
    // Output comes back on before redraw, because no picture was made during the replay.
    m.frame_output = true;
    m.redraw();
    m.smooth_cut();
    // Replaces what the last replayed frame left in the input bytes before hand_over runs.
    for (uint8_t& b : m.input_bytes) b = 0xFF;
    if (r.hand_over) r.hand_over();
    set_title(r.window, r.credits_preview ? std::string("SWA: credits preview - P to play, Esc for display settings")
                                          : r.app_name + ": manual handoff paused - P to play");
    m1::log_line("input replay: %s %zu frames, RAM hash %016" PRIx64 " in %.1f s; paused for manual control (P to play)\n",
                 r.until_given ? "replayed the first" : "verified", count, hash,
                 static_cast<double>(SDL_GetTicksNS() - start) / 1e9);
    if (r.record) {
        // Copied, not moved: the runner's recording stays whole. The hash is left out because each
        // save computes its own.
        r.record->recording.frames = r.recording.frames;
        r.record->recording.eeprom = r.recording.eeprom;
        r.record->replayed = count;
        r.record->active = true;
        m1::log_line("input recording: on; saved to %s when you pause (P), reset or quit\n", r.record->path.c_str());
    }
    return true;
}
