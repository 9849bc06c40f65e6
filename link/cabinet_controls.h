#pragma once
// Each player cabinet's own keyboard bindings and controller fed into its
// machine before its frame, and the controller shortcuts (the menu, the
// render scale, the picture shape, the free camera, the race restart)
// turned into session actions.
#include "link/session.h"

// Feeds player cabinet `slot`'s inputs into its machine (or releases them
// while the menu runs over attract mode) and carries out the shortcut its
// controls asked for; the shortcut's code (0 none, 1 the menu, 2 the render
// scale, 3 the picture shape, 4 the free camera, 5 the race restart).
int apply_cabinet_controls(session_state& s, int slot);

// What the shortcut with that code does, asked for by cabinet `slot`; the code.
int run_cabinet_shortcut(session_state& s, int slot, int code);
