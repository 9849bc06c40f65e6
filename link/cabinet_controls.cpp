#include "link/cabinet_controls.h"

#include "host/player_input.h"
#include "link/cabinet_displays.h"
#include "link/lan/lan.h"
#include "link/session_keys.h"
#include "link/session_menu.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>

int apply_cabinet_controls(session_state& s, int slot) {
    session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get();
    if (!c || !c->host) return 0;
    const bool linked = s.lan_link.own_cabinet != 0;
    const bool menu_open = s.menu && s.menu->is_open;
    cabinet_input_state& in = c->input_state;
    if (s.menu_over_attract || (linked && (menu_open || !c->host->past_boot(*c)))) {
        reset_machine_inputs(*c);
        c->host->reset_steering();
        in.pads = {};
        return 0;
    }
    // A start key pressed as an event: the automatic press begins now.
    if (in.pending_press >= 0) {
        if (in.pads[0].start_frames == 0) in.pads[0].start_delay = 0;
        in.pending_press = -1;
    }
    // Each cabinet is its player's only: its player 2 has no controls.
    const std::array<SDL_Gamepad*, 2> pads{s.players[static_cast<size_t>(slot)].gamepad, nullptr};
    const control_action action = apply_player_controls(*c, pads, in.pads, c->settings.players, c->host->controls(),
                                                        *c->host, in.service, c->replay_open);
    if (linked) {
        // The arcade's Test and Service inputs stay with the LAN's host.
        c->input_bytes[0] |= 0x0C;
    }
    return run_cabinet_shortcut(s, slot, static_cast<int>(action));
}

int run_cabinet_shortcut(session_state& s, int slot, int code) {
    session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get();
    if (!c) return 0;
    const bool linked = s.lan_link.own_cabinet != 0;
    switch (static_cast<control_action>(code)) {
    case control_action::open_menu:
        open_session_menu(s);
        // (In a linked LAN game the LAN session decides the pause.)
        if (!linked) s.paused = !s.menu_over_attract;
        std::fprintf(stderr, "two cabinets: opened settings from cabinet %d\n", slot + 1);
        return 1;
    case control_action::step_render_scale:
        for (int p = 0; p < std::min(s.player_count, live_monitor_slot); ++p)
            if (session_cabinet* other = s.cabinets[static_cast<size_t>(p)].get()) {
                other->settings.scale = other->settings.scale % 6 + 1;
                other->settings_changed = true;
            }
        apply_render_scale(s);
        return 2;
    case control_action::step_picture_shape:
        set_picture_shape_all(s, (s.cabinets[0]->settings.picture_shape + 1) % 6);
        return 3;
    case control_action::toggle_free_camera:
        // The input step has just switched this cabinet's camera: every view follows.
        set_free_camera_all(s, c->free_cam);
        std::fprintf(stderr, "two cabinets: free camera %s\n", c->free_cam ? "on" : "off");
        return 4;
    case control_action::restart_race: s.restart_race_requested = true; return 5;
    default: return 0;
    }
}
