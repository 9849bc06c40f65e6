#pragma once
// The LAN in the session loop: the LAN page reached from the pause page, the
// pass's LAN step (status, pump, the page's requests, a started game's
// acceptance), the status text over the picture, the page's timed rebuild
// and the return to solo play.
#include "link/lan_page.h"
#include "link/session.h"

#include <cstdint>

// What the LAN page reaches of the session.
lan_page_host lan_page_host_of(session_state& s);
// What a room action has to allow, as the session stands now.
lan_play_check lan_play_of(const session_state& s);

// `lan_page_requested`: a LAN name made when there is none, then the pause
// page with the LAN page on top.
void open_lan_page(session_state& s);

// The pass's LAN step, `now_ms` SDL's milliseconds: the status published,
// the library pumped, a leave or start request carried out, a started game
// accepted; then the status text and, every 250 ms, the LAN page rebuilt.
// 0 to go on, else the session's exit code.
int session_lan_step(session_state& s, uint64_t now_ms);

// Back to solo play after a linked game or a refused start (`leave` false:
// a fresh room of this computer's own) or on the player's leave request
// (`leave` true: the context closed). The session menu then shows the
// LAN page over the pause page. False when the session can't go on.
bool lan_standalone_reset(session_state& s, bool leave);
