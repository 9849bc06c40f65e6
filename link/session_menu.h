#pragma once
// The one menu of two-cabinet play: how it opens, the pause page it opens
// with (its rows follow the session: a replay open, a race running, attract
// mode, one or several players). Rows that need the
// loop leave a request and close the menu; the loop acts on it afterwards.
#include "link/session.h"
#include "menu/menu_item.h"

// Opens the menu on a fresh pause page, unless it isn't ready or is open.
void open_session_menu(session_state& s);

menu_page build_pause_page(session_state& s);


// After the menu closed: the cabinet that asked for its arcade service menu
// gets it (its Test button is pressed once the machine runs on).
void serve_service_request(session_state& s);

// The replay requests the pause page left, once the menu has been handled.
void serve_menu_requests(session_state& s);
