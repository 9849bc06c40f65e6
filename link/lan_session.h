#pragma once
// The session's side of a LAN race: the connection it holds, the per-pass
// pump of the LAN library, the room actions of the LAN page, the start of a
// linked game by the room's host and its acceptance by every member, and the
// per-pass exchange of link blocks with departures and the host's pause.
//
// Everything takes the connection, the link group and cabinet 1's parts
// directly, so that it runs without a session (tests, the benchmark, the
// fuzz target). Main thread only. Times are SDL's milliseconds.
#include "link/lan/lan_types.h"
#include "link/lan_link.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class game_host;
class model1;
struct lan_context;
struct model1_link_board;

// The session's LAN connection: the game's settings, the context (none until
// a room action needs one) and the message line of the LAN page.
struct lan_connection {
    ::lan_settings settings{};
    lan_context* context = nullptr;
    uint64_t next_tick = 0;       // in 1/60 ms: one 60 Hz tick is 1000
    bool tick_scheduled = false;  // next_tick holds a time
    bool interrupted = false;     // a sleep or suspension was seen during a started game
    std::string message;          // empty: none
};

// Texts speak of a game and players when at most two computers race, else
// of a race and racers.
inline bool lan_two_computer_wording(int max_players) { return max_players == 2; }

// Sets the message (written to the log when it changed); always false, so
// that a failing step can return it.
bool set_lan_message(lan_connection& lan, const std::string& text);

// Once a pass: lan_update on a 60 Hz schedule (at most four a pass, an older
// backlog dropped), lan_poll between ticks, and the library's problems.
void pump_lan(lan_connection& lan, uint64_t now_ms);

// A context that is in a room or playing.
bool lan_connection_in_room(const lan_connection& lan);

// ---- Room actions (the LAN page's rows) ----
// Each failure sets the message and returns false.

// Opens a context with `name` and one local player unless there is one.
bool open_lan_context(lan_connection& lan, const std::string& name);
// Hosts a fresh room of this computer's own.
bool create_lan_room(lan_connection& lan);
bool start_lan_search(lan_connection& lan);
bool join_lan_room(lan_connection& lan, const lan_room& room);
// Closes and drops the context; the next room action opens a new one.
void stop_lan_search(lan_connection& lan);

// ---- Starting a linked game ----

// Hands the payload to the room's members through lan_start.
bool start_lan_session(lan_connection& lan, const uint8_t* payload, std::size_t size);
// The host's start row: two to `max_players` members, all present and
// ready, and race settings to share; then the payload with `stamp` as its
// generation goes out. False (with the message) when it can't.
bool request_lan_start(lan_connection& lan, int max_players, uint32_t fingerprint, uint32_t stamp,
                       std::span<const uint8_t> race_settings);

// What the acceptance asks of this computer and its cabinet 1.
struct lan_start_cabinet {
    uint32_t fingerprint = 0;
    int max_players = 4;
    std::function<bool()> allowed;  // PC play, one local player, no Live Monitor, a joinable game
    model1* machine = nullptr;      // cabinet 1
    game_host* host = nullptr;      // cabinet 1's
};

enum class lan_start_result { none, refused, accepted };

// Takes a start that reached this computer (the host gets its own): checks
// the payload, the local game, the NVRAM range and the roster, keeps cabinet
// 1's EEPROM and shared NVRAM range as baselines and applies the host's race
// settings. `accepted` leaves the group linked and the cabinet to prepare;
// `refused` leaves the message set (the session goes back to a room of its
// own). The payload given to a test or the fuzz target goes through the
// same checks as one from lan_game_started.
lan_start_result accept_lan_start(lan_connection& lan, lan_link_group& group, const lan_start_cabinet& cabinet,
                                  std::vector<uint8_t>& eeprom_baseline, std::vector<uint8_t>& nvram_baseline);
lan_start_result accept_lan_start_payload(std::span<const uint8_t> payload, lan_connection& lan,
                                          lan_link_group& group, const lan_start_cabinet& cabinet,
                                          std::vector<uint8_t>& eeprom_baseline,
                                          std::vector<uint8_t>& nvram_baseline);

// ---- The linked game ----

// Once a pass of a linked game: the roster check, the peers' blocks,
// departures (the host drops silent or stalled guests; a guest follows the
// host), the pause phases and this cabinet's own block. `board` is cabinet
// 1's link board (null when it has none). False ends the linked game with
// the message set.
bool run_lan_linked_frame(lan_link_group& group, lan_connection& lan, uint64_t now_ms,
                          const model1_link_board* board);
bool run_lan_linked_frame(lan_link_group& group, lan_connection& lan, uint64_t now_ms, model1& cabinet1);

// The host's menu opened (the linked game pauses) or closed (it may count
// down and resume); on a guest nothing happens.
void lan_pause_opened(lan_link_group& group, uint64_t now_ms);
void lan_pause_closed(lan_link_group& group);
// P in a linked game: the toast a guest gets, or null after the host's
// pause or resume.
const char* lan_pause_key(lan_link_group& group, uint64_t now_ms);

// Seconds the resume countdown still shows (3, 2, 1), 0 outside it.
int lan_countdown(const lan_link_group& group);

// The status text over the picture: the link's state in a linked game or
// the room's, then the LAN message on a line of its own; empty outside a
// room.
std::string lan_status_text(const lan_link_group& group, const lan_connection& lan, int max_players,
                            bool cabinet_booted);

// The "LAN: status ..." line of the test timeline's status word.
struct lan_status_facts {
    uint64_t ticks = 0;     // cabinet 1's link exchanges
    uint32_t phase = 0;     // cabinet 1's race phase word
    bool menu_open = false;
    int frames = 0;
    bool ready = false;     // cabinet 1's game is in a joinable phase
};
std::string lan_status_line(const lan_link_group& group, const lan_connection& lan, const lan_status_facts& facts);

// ---- Back to solo play ----

// The cabinet half of the return to solo play: the link board taken away
// (the game's module told), EEPROM and shared NVRAM range restored from the
// baselines, which are emptied; the group unlinked. Then `leave` closes the
// context, else this computer hosts a fresh room of its own (false when it
// can't).
bool lan_return_to_solo(lan_connection& lan, lan_link_group& group, model1* cabinet1, game_host* host,
                        std::vector<uint8_t>& eeprom_baseline, std::vector<uint8_t>& nvram_baseline, bool leave);
