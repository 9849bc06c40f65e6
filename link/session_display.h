#pragma once
// The Display page of two-cabinet play: the single cabinet's Display pages
// (make_display_menu) whose values read cabinet 1 and whose changes reach
// every cabinet at once, so the players always share one picture, plus the
// session's Live Monitor row. The game's own display rows change cabinet
// 1's game settings and hand them on to every other cabinet.
#include "link/session.h"
#include "menu/menu_item.h"

#include <vector>

// The root "Display" page; the caller pushes it.
menu_page build_session_settings_page(session_state& s);

// The rows with every change callback wrapped: after the row's own change,
// cabinet 1's game settings go to every other cabinet.
std::vector<menu_item> session_settings_items(std::vector<menu_item> rows, session_state& s);

// The "3D renderer" value, from cabinet 1.
std::string session_renderer_label(const session_state& s);
