#pragma once
// Players joining and leaving a running session, resetting every cabinet
// together, and the quick restart of a solo race. These change the player
// count, move cabinets between slots, keep the local link in step and start
// the session's clocks over; the session loop decides when to call them.
#include "link/session.h"

// After every change of the player count: cabinet 1 is the link's master
// (role 1) while more than one player runs, every other player cabinet a
// slave (role 2); one player runs standalone (role 0) and solo. The Live
// Monitor keeps its role 3.
void set_link_roles(session_state& s);

// Saves go to disk before a change unless a timed run (M1_QUIT_AFTER)
// didn't ask for them (M1_SAVE).
bool session_saves_wanted(const session_state& s);

// A join for the next player from gamepad `pad` (0 the keyboard); ignored
// silently in a LAN room, without on-demand joining, at the game's most
// players and while a join waits. The join itself runs from the frame loop
// once every cabinet can take it (prepare_linked_session).
void request_player_join(session_state& s, int pad);

// The gamepad of player slot `index` pressed its start button: the first
// press claims player 1, a later one of a controller that doesn't play yet
// asks for the next player's join.
void claim_player_one(session_state& s, int index);

// The controller of the queued join went away: the join is dropped.
void cancel_queued_join(session_state& s);

// Carries out the queued join: the current picture shown while it takes
// time, the saves, the new cabinet booted on its own, then every cabinet
// linked and booted together. False (with its line) leaves cabinets and link
// half changed: the session ends.
bool prepare_linked_session(session_state& s);

// Takes player `index` + 1 out while the others play on; the later players
// move down a slot (and to that slot's save folder). False when the link
// refuses to drop the cabinet (the player stays) or a save failed.
bool retire_player(session_state& s, int index);

// Resets every cabinet together; with `to_solo` first back to one player.
bool reset_session(session_state& s, bool to_solo);

// The quick restart of a solo race; `announce` shows its toast and keeps
// the buttons held for it from acting. Outside a solo race's countdown or
// race it only says when it is available.
void restart_solo_race(session_state& s, bool announce);

// Joining by button, once per pass: the next free player's start key asks
// to join, a player slot's gamepad start button claims its slot, each on a
// new press only (not held since the previous pass).
void join_by_button(session_state& s);

// The pass's frame-loop steps before the machines run: a retired cabinet's
// rebuild once every cabinet can take it, then a queued join. `acted` is
// set when one of them ran (the pass runs no frame after it). False when
// the session must end with exit code 1.
bool session_player_changes(session_state& s, bool& acted);
