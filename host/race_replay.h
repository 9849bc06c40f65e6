#pragma once
// The single-cabinet loop's race replays: opening and closing them, their
// keys, gamepad buttons and polled controls, the replay's own part of each
// pass (its picture in place of the live one) and its progress bar. While a
// replay is open the live game is paused; closing restores the pause state
// it had before.
#include "common/picture.h"
#include "video/frame_parts.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gamepad.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class game_host;
class game_menu;
class model1;
class replay_session;
struct app_settings;
struct audio_output;
struct cabinet_context;
struct presentation;
struct renderer_3d_context;

// What the replay reaches of the loop.
struct replay_loop_context {
    model1* live = nullptr;
    game_host* game = nullptr;
    cabinet_context* cabinet = nullptr;
    game_menu* menu = nullptr;          // null or not ready: no progress bar
    app_settings* settings = nullptr;   // null: no player bindings, the default filters
    presentation* screen = nullptr;     // null: no pictures
    renderer_3d_context* r3d = nullptr;
    audio_output* audio = nullptr;
    bool* paused = nullptr;             // the loop's pause
    std::function<void(const std::string&)> toast;
    std::function<void()> redraw_request;  // the stopped picture goes up again
    std::function<void()> reset_clock;     // the presentation clock
    std::function<void()> open_pause_menu;
    std::function<uint64_t()> now_ns;      // SDL's tick time unless a test sets it
};

// The display's refresh rate as the replay's pace may use it: 0 (pace by the
// clock alone) in a hidden run, with M1_NO_EVEN_PACE, without vsync or
// while the window is out of sight.
double replay_refresh_rate(double refresh_hz, bool hidden, bool no_even_pace, bool vsync_on, bool occluded);

// A replay gamepad button's command (0 none; the loop's table of buttons).
int replay_pad_command(int button, SDL_GamepadButtonLabel label, bool view_held);

class loop_replay {
public:
    explicit loop_replay(replay_loop_context context);
    ~loop_replay();

    bool open() const { return open_; }
    replay_session* session() const { return session_.get(); }
    // From P or the menu: so_far shows the race up to now (paused),
    // completed the finished race from its start (playing).
    void start(bool so_far, bool completed);
    void close();
    // Interrupted a live race that is still running.
    bool interrupted_live_race() const;

    // Keys while a replay is open; true when the key was the replay's.
    bool hotkey(const SDL_KeyboardEvent& key, bool menu_open);
    // Player 1's gamepad button press while a replay is open; true when taken.
    bool pad_button(SDL_Gamepad* pad, int button, bool view_held);
    // Once a pass with the menu closed: the camera key, triggers and brackets.
    void poll_controls(SDL_Gamepad* pad);

    // The replay's part of a pass. `reset_clock`: the menu was or is open;
    // `refresh_hz`: 0 when the display's rate may not pace the replay.
    // `upload` becomes the live machine's picture when the replay's is new.
    void pass(bool reset_clock, bool menu_open, double refresh_hz, SDL_Gamepad* pad,
              const bitmap_rgb32*& upload);
    // This pass's replay picture was put together on the GPU: it is in the
    // compositor's texture, and the live picture has nothing to add.
    bool composed() const { return composed_; }
    // After the live picture step: the replay's picture over the live one
    // once more.
    void copy_again(const bitmap_rgb32*& upload);
    // The progress bar; false when the menu refused it.
    bool show_progress(game_menu& menu) const;

private:
    // The blended picture through the GPU compositor.
    enum class gpu_result { composed, nothing_new, whole, closed };
    gpu_result gpu_picture(double moment);
    bool replay_key(const SDL_KeyboardEvent& key, bool menu_open);
    bool replay_button(SDL_Gamepad* pad, int button, bool view_held);
    void command(const std::string& message, bool seek);
    void play_pause();
    void seek(int direction);
    void jump_to_end();
    void camera_toast(int kind);
    void cycle_target(int direction);
    void latch_controls(SDL_Gamepad* pad);
    uint64_t now() const;
    // "replay: <what>: frame <position> of <frames>, <speed>, paused|playing"
    void log_state(const char* what) const;

    replay_loop_context c;
    std::unique_ptr<replay_session> session_;
    bool open_ = false;
    bool paused_before = false;  // the live game's pause when the replay opened
    bool picture_ready = false;  // this pass's replay picture went over the live one
    bool composed_ = false;      // this pass's replay picture was put together on the GPU
    bool gpu_textures_ours = false;  // the compositor's textures hold the playback machine's images
    gpu_parts parts;             // the playback machine's picture parts
    uint64_t gpu_failures_seen = 0;
    bool look_back = false;
    // What the polled controls were on the previous pass: each acts once a press.
    bool camera_latch = false;
    bool right_trigger_latch = false, left_trigger_latch = false;
    int bracket_latch = 0;
};
