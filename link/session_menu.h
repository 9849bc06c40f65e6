#pragma once
// The one menu of two-cabinet play: how it opens, the pause page it opens
// with (its rows follow the session: a replay open, a race running, attract
// mode, one or several players), and each cabinet's controller step, which
// turns the controller shortcuts into session actions. Rows that need the
// loop leave a request and close the menu; the loop acts on it afterwards.
#include "link/session.h"
#include "menu/menu_item.h"

// Opens the menu on a fresh pause page, unless it isn't ready or is open.
void open_session_menu(session_state& s);

menu_page build_pause_page(session_state& s);

// The cabinet's keyboard and controller into its machine; the controller
// shortcut it carried out (0 none, 1 menu, 2 render scale, 3 picture shape,
// 4 free camera, 5 race restart).
int apply_cabinet_controls(session_state& s, int slot);
// What a controller shortcut of that cabinet does (the codes above); the code.
int run_cabinet_shortcut(session_state& s, int slot, int code);

// After the menu closed: the cabinet that asked for its arcade service menu
// gets it (its Test button is pressed once the machine runs on).
void serve_service_request(session_state& s);

// The replay requests the pause page left, once the menu has been handled.
void serve_menu_requests(session_state& s);
