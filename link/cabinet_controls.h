#pragma once
// Each player cabinet's own keyboard bindings and controller fed into its
// machine before its frame, and the controller shortcuts (the menu, the
// render scale, the picture shape, the free camera, the race restart)
// turned into session actions.
#include "link/session.h"

// Feeds player cabinet `slot`'s inputs into its machine (or releases them
// while the menu runs over attract mode) and carries out the shortcut its
// controls asked for.
void apply_cabinet_controls(session_state& s, int slot);
