#pragma once
// The "LAN" page of the session menu: create or find a room, join one, see
// who is in it, start the linked game as the room's host, leave, and set the
// name this computer shows to the others. The page is rebuilt from the LAN
// library's state whenever it is shown or refreshed; its rows only set the
// session's requests (start, leave) or run the room actions.
#include "menu/menu_item.h"

#include <SDL3/SDL.h>

#include <functional>
#include <string>

class game_host;
class game_menu;
struct app_settings;
struct lan_connection;
struct lan_link_group;
struct player_controls;

// The name entry of the "Your name" row, kept while the page is rebuilt.
struct lan_name_entry {
    std::string text;       // what has been typed
    bool replace = false;   // the first typed text replaces the whole name
    bool invalid = false;   // the last typed text was refused: Enter waits
    bool editing = false;
    std::string error;
};

// What a room action has to allow first.
struct lan_play_check {
    bool pc_play_style = true;
    int local_players = 1;
    bool monitor_exists = false;   // a Live Monitor cabinet runs
    bool monitor_setting = false;  // the Live Monitor setting is on
    bool offers_monitor = false;   // the game has a Live Monitor at all
    bool joinable = true;          // cabinet 1's game is where players may join
};

// What the page reaches of the session: its long-lived state, never copies.
struct lan_page_host {
    lan_connection* lan = nullptr;
    const lan_link_group* link = nullptr;
    int max_players = 4;
    app_settings* settings = nullptr;             // cabinet 1's: the LAN name
    const game_host* game = nullptr;              // writes the game's keys into settings.ini
    const player_controls* controls = nullptr;    // the first player's current controls
    std::string data_folder;                      // where settings.ini lies
    game_menu* menu = nullptr;                    // null: no toasts, no text capture
    lan_name_entry* entry = nullptr;
    bool* start_requested = nullptr;
    bool* leave_requested = nullptr;
    std::function<lan_play_check()> play;         // asked at the moment of an action
};

inline constexpr const char* lan_name_rules_error = "Use up to 10 letters, numbers, spaces, dots or hyphens.";
inline constexpr const char* lan_name_spaces_error = "Enter a name without leading or trailing spaces.";
inline constexpr const char* lan_name_save_error = "Could not save your LAN name. Check the settings folder.";

menu_page build_lan_page(const lan_page_host& host);

// PC play, one local player, no Live Monitor and a joinable game; otherwise a
// 4-second toast says why and the result is false.
bool check_lan_allowed(const lan_play_check& play, game_menu* menu);

// True when cabinet 1 has a LAN name; an empty one is made ("RACER-" or
// "PILOT-" and a number below 10000) and saved here. A failed save sets
// the LAN message and gives false.
bool ensure_lan_name(const lan_page_host& host);

// Appends typed text to the entry (upper-cased); false leaves the entry as
// it was when any character is not allowed or an eleventh would come.
bool append_lan_name_text(lan_name_entry& entry, const std::string& typed);
// Writes `name` as the LAN name into settings.ini; a failed write keeps the
// previous name and sets the entry's error.
bool save_lan_name(const lan_page_host& host, const std::string& name);

// The name entry's steps, as the "Your name" row runs them through the
// menu's text capture: its start, its event handler (true ends the
// capture) and its cancel.
void begin_lan_name_entry(const lan_page_host& host);
bool lan_name_event(const lan_page_host& host, const SDL_Event& event);
void cancel_lan_name_entry(const lan_page_host& host);
