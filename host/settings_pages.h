#pragma once
// The single cabinet's settings pages: Display (its four pages built by
// make_display_menu), Sound and Game. Each change writes the setting at once,
// marks it changed (settings.ini is written when the menu closes) and makes
// it visible or audible at once through the host's own operations.
#include "menu/menu_item.h"

#include <functional>
#include <string>

class game_host;
class game_menu;
class model1;
struct app_settings;
struct audio_output;
struct presentation;
struct renderer_3d_context;

// What the pages reach of the host: its long-lived state, never copies, so
// that the pages stay valid while the menu shows them.
struct settings_pages_host {
    app_settings* settings = nullptr;
    bool* settings_changed = nullptr;
    model1* machine = nullptr;
    game_host* game = nullptr;
    game_menu* menu = nullptr;
    presentation* screen = nullptr;     // null: no window (nothing to draw or retitle)
    renderer_3d_context* r3d = nullptr; // the 3D renderer's choice and flags; null: the CPU, no choice
    audio_output* audio = nullptr;      // null: no sound
    std::string data_folder;            // where "gpu-start.crashed" lies
    const char* window_title = "";
    bool hidden = false;                // M1_HIDDEN: the overall volume isn't the stream's gain
    bool replay_open = false;           // a race replay is open: no free camera
    // The loop's operations (empty: nothing to do).
    std::function<void()> reset_presentation;  // presentation pacing and clock start over
    std::function<void()> redraw_while_stopped;
    std::function<void(int shape)> set_picture_shape;
    std::function<void(bool commit_first, bool force_recompile)> reset_machine;
};

// The root "Display" page; its rows lead to Picture, Quality and Screen
// filter and colours.
menu_page open_display_menu(settings_pages_host& host);
// A new render scale (1 to 6) or antialiasing: the machine's render scale,
// edge smoothing, the 3D renderer's choice, the screen textures and the
// window title follow; the GPU's pictures are checked again.
void apply_video_settings(settings_pages_host& host, int scale);
// The "Sound" page: the three volumes and the game's own sound rows.
menu_page build_sound_page(settings_pages_host& host);
// Pushes the "Game" page: the play style, the game's rows and Reset game.
void build_game_page(settings_pages_host& host);

// The value texts of the picture shapes, the screen filters and the
// frame-rate row.
extern const char* const picture_shape_names[6];
extern const char* const screen_filter_names[3];
std::string frame_rate_text(int fps);
