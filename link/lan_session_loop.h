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

// ---- The linked game in the frame loop ----

// Before a frame of a linked game: false when no frame may run now (the
// host paused the game, or the other computers have not caught up).
bool lan_frame_may_run(session_state& s);
// Cabinet 1's frame in a linked game: its 424 scanlines, the LAN exchange
// before line 384. An exchange that fails is kept for the linked frame.
void run_lan_machine_frame(session_state& s);
// After each frame: the LAN boot's count and end.
void lan_boot_step(session_state& s);
// After each frame and once a pass: the linked frame; when the game ends,
// the return to solo play. 1 when the pass stops here, -1 when the session
// can't go on, 0 to go on.
int lan_linked_step(session_state& s, uint64_t now_ms);
// Every other present member's last block is of this cabinet's exchange
// or later (true when the cabinet is not linked at all).
bool linked_peers_caught_up(const lan_link_group& group, const session_cabinet& cabinet);

// Back to solo play after a linked game or a refused start (`leave` false:
// a fresh room of this computer's own) or on the player's leave request
// (`leave` true: the context closed). The session menu then shows the
// LAN page over the pause page. False when the session can't go on.
bool lan_standalone_reset(session_state& s, bool leave);
