#pragma once
// The LAN link: find, host and join rooms of computers on one local network
// and carry a started session's data blocks between them. A plain function
// interface: every operation takes the context, accepts a null one, and
// reports failure as false, 0 or null. Problems that arise inside a tick are
// read once through lan_problem. One thread only.
//
// Time is the context's own tick counter: lan_update is called 60 times a
// second, so periods below are sixtieths of a second.
#include "link/lan/lan_types.h"

#include <cstdint>

struct lan_context;

enum lan_state : int32_t { lan_idle = 0, lan_searching = 1, lan_joining = 2, lan_in_room = 3, lan_playing = 4 };

inline constexpr int lan_most_rooms = 8;
inline constexpr int lan_most_members = 4;
inline constexpr int lan_most_start_data = 256;
inline constexpr int lan_most_block = 1024;

// Null for local players outside 1 to 4, most_computers outside 0 to 4, a
// mode other than 0 or 1, in mode 0 input bytes outside 1 to 4 or frames
// ahead outside 1 to 8, or when the main socket cannot be opened.
lan_context* lan_open(const lan_settings& settings, const char* name, int local_players);
void lan_close(lan_context* ctx);
void lan_leave(lan_context* ctx);
// Handles waiting datagrams: the main, the discovery, then the room socket.
void lan_poll(lan_context* ctx);
// One tick: counter + 1, lan_poll, then the periodic work of the state.
void lan_update(lan_context* ctx);
bool lan_host(lan_context* ctx);
void lan_search(lan_context* ctx);
int lan_rooms(lan_context* ctx, lan_room* rooms);  // room for lan_most_rooms
bool lan_join(lan_context* ctx, const lan_room& room);
// A join target for a computer whose address is known.
lan_room lan_room_at(lan_room& room, lan_address address);
int lan_members(lan_context* ctx, lan_member* members);  // room for lan_most_members
bool lan_hosting(lan_context* ctx);
int lan_role_of(lan_context* ctx);
// The last problem ("NO ANSWER", ...), cleared by reading; "NO NETWORK" for null.
const char* lan_problem(lan_context* ctx);
bool lan_start(lan_context* ctx, const uint8_t* data, int length);
// True once per start that reached this computer; each out pointer may be null.
bool lan_game_started(lan_context* ctx, uint8_t* data, int* length, int* first_player);
void lan_set_status(lan_context* ctx, uint8_t status);
void lan_hold_sweep(lan_context* ctx, bool hold);
uint16_t lan_port(lan_context* ctx);

// Data blocks of a started session (mode 1).
void lan_publish(lan_context* ctx, const uint8_t* data, int length);
int lan_block(lan_context* ctx, int index, uint8_t* data);  // room for lan_most_block
int lan_game_members(lan_context* ctx, lan_member* members);
// Whether, and for whom (up to 10 characters and terminator), the session waits.
bool lan_waiting(lan_context* ctx, char* name);

// The input relay of a started session (mode 0): a lockstep relay of the
// players' inputs through the host. Every computer takes the same confirmed
// frames in the same order; the first frames_ahead frames carry no input.
// `inputs` holds the local players' inputs, input_bytes each.
void lan_give_inputs(lan_context* ctx, const uint8_t* inputs);
// The next confirmed frame as 4 players x input_bytes; false when none is ready.
bool lan_next_frame(lan_context* ctx, uint8_t* out);
// This computer's state hash after `frame`; a difference raises "OUT OF STEP".
void lan_frame_hash(lan_context* ctx, uint32_t frame, uint64_t hash);
// The next frame the program takes (0 for a null context).
uint32_t lan_frame_number(lan_context* ctx);
