#pragma once
// The pause menu: the root page of the single-cabinet menu, built for the
// moment it opens (a race replay showing, attract mode, a race running), and
// the Game page it leads to. Rows that need the loop only raise one of its
// requests and close the menu; the loop acts once the menu has closed.
#include "menu/menu_item.h"

#include <functional>

class game_menu;
struct cabinet_context;
struct cabinet_controls;

// What the page is built from, read when it opens.
struct pause_situation {
    bool replay_open = false;
    bool interrupted_race = false;  // the open replay interrupted a live race
    bool racing = false;
    bool in_attract_mode = false;
    bool replay_allowed = false;    // the cabinet allows race replays
    int link_player = 0;            // 0: no two-process link
    bool paused = false;
    bool free_camera = false;
    // The game's race replays (all false for a game without them).
    bool replays = false;
    bool replay_racing = false;
    bool replay_available = false;
    bool replays_allowed = false;
    bool has_recording = false;
};

// The loop's requests, raised by rows.
struct pause_requests {
    bool running = true;
    bool exit_replay = false;
    bool replay_so_far = false;
    bool watch_replay = false;
};

// What the page's rows open.
struct pause_pages {
    std::function<menu_page()> display, sound, controls;
    std::function<void()> game;  // pushes its own page
    std::function<std::vector<menu_item>()> extra_game_items, extra_control_items;
    const char* game_help = "Reset the game.";
};

// The page for the situation; `over_attract` tells whether it opens over
// attract mode (the machine runs on behind it, the title reads "MENU").
menu_page build_pause_page(const pause_situation& s, bool over_attract, game_menu& menu, pause_requests& requests,
                           const pause_pages& pages);

// Builds the page and opens it; false (nothing done) when the menu isn't
// ready or already open.
bool open_pause_menu(const pause_situation& s, game_menu& menu, pause_requests& requests, const pause_pages& pages,
                     bool& menu_over_attract);

// A row that runs `action` when activated.
menu_item action_row(const char* label, const char* help, std::function<void()> action);
// The row that leaves a page.
menu_item back_row(game_menu& menu);

// The cabinet's navigation callbacks on this menu, filled before the game
// host is attached: its own rows push pages, make Back rows, capture keys,
// and open the arcade's test menu (the menu closes, the game runs, and Test
// is pressed once the machine has booted).
void fill_menu_callbacks(cabinet_context& cabinet, game_menu& menu, cabinet_controls& controls);
