/*
 * Turns the session's present state into a pause page whose rows are closures over the session,
 * then carries out what those rows asked for. A row that needs the loop sets a request flag and
 * closes the menu, and serve_menu_requests or serve_service_request acts on some of those flags
 * afterwards. Opening has a fixed order: the attract decision is stored in menu_over_attract
 * first, because build_pause_page reads it to choose the first row. Rows keep a plain pointer to
 * the session, so the session must outlive any page built here.
 */
#include "link/session_menu.h"

#include "host/player_input.h"
#include "host/program.h"
#include "link/cabinet_displays.h"
#include "link/lan/lan.h"
#include "link/lan_session.h"
#include "link/session_display.h"
#include "link/session_keys.h"
#include "link/session_pages.h"
#include "link/session_replay.h"
#include "menu/game_menu.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>

namespace {

// Capped at live_monitor_slot, so loops over the running players stop before that slot even if
// player_count is larger.
int pm_running(const session_state& s) { return std::min(s.player_count, live_monitor_slot); }

// Null for a slot outside the running players and for a slot whose cabinet isn't there, so callers
// can pass -1 or a stale slot and need just one test.
session_cabinet* pm_cabinet(const session_state& s, int slot) {
    return slot >= 0 && slot < pm_running(s) ? s.cabinets[static_cast<size_t>(slot)].get() : nullptr;
}

bool pm_linked(const session_state& s) { return s.lan_link.own_cabinet != 0; }
bool pm_lan_idle(const session_state& s) { return lan_role_of(s.lan.context) == 0; }

menu_item pm_pause_row(const char* label, const char* help, std::function<void()> activate) {
    menu_item r;
    r.label = label;
    r.help = help;
    r.activate = std::move(activate);
    return r;
}

void pm_close_menu(session_state& s) {
    if (s.menu) s.menu->close();
}

// The rows every page has: Display, Sound (when offered) and Controls.
void pm_settings_rows(session_state& s, menu_page& page, bool sound) {
    session_state* ss = &s;
    // Takes the builder function, not a finished page: the page is built when the row is activated
    // and so shows the settings of that moment. The inner closure copies both pointers, since this
    // helper has returned by then.
    auto push = [ss](menu_page (*build)(session_state&)) {
        return [ss, build] {
            if (ss->menu) ss->menu->push(build(*ss));
        };
    };
    page.items.push_back(
        pm_pause_row("Display", "Picture, quality, screen filter and colours.", push(build_session_settings_page)));
    if (sound) page.items.push_back(pm_pause_row("Sound", "Overall volume, music and effects.", push(build_session_sound_page)));
    page.items.push_back(
        pm_pause_row("Controls", "Configure each player's controller and keyboard.", push(build_session_controls_page)));
}

menu_item pm_quit_row(session_state& s) {
    session_state* ss = &s;
    // The menu stays open: the session ends and saves after this pass.
    menu_item quit = pm_pause_row("Quit", "Save and close the game.", [ss] { ss->running = false; });
    quit.separated = true;
    return quit;
}

// A cabinet with a replay open counts as having none to offer. The host may have no replay
// support, so the pointer is tested before it is asked for a recording.
bool pm_has_completed_recording(session_cabinet& c) {
    replay_support* r = c.host->replay();
    return !c.replay_open && r && r->replay_allowed() && r->recording(true) != nullptr;
}

void pm_replay_page(session_state& s, menu_page& page) {
    session_state* ss = &s;
    const bool resumable = replay_can_resume_race(s);
    // Shared by two rows of which one is shown: "Resume race" at the top when a race can be
    // resumed, otherwise "Exit replay" below "Back to replay". It sets a flag and closes the menu;
    // serve_menu_requests closes the replays later.
    auto exit_replay = [ss] {
        ss->replay_close_requested = true;
        pm_close_menu(*ss);
    };
    if (resumable) page.items.push_back(pm_pause_row("Resume race", "Exit replay and return to the live game.", exit_replay));
    page.items.push_back(pm_pause_row("Back to replay", "Close the menu and return to replay.", [ss] { pm_close_menu(*ss); }));
    if (!resumable) page.items.push_back(pm_pause_row("Exit replay", "Exit replay and return to the live game.", exit_replay));
    pm_settings_rows(s, page, resumable);
    page.items.push_back(pm_quit_row(s));
}

} // namespace

menu_page build_pause_page(session_state& s) {
    session_state* ss = &s;
    menu_page page;
    // An open replay takes over the whole page, so the rows below can assume that no cabinet is
    // replaying.
    if (any_replay_open(s)) {
        pm_replay_page(s, page);
        return page;
    }
    // Cabinet 0 must exist here. Its host answers for replay and LAN support and supplies the
    // extra rows of a single player.
    session_cabinet& first = *s.cabinets[0];
    bool racing = false;
    for (int slot = 0; slot < pm_running(s); ++slot)
        if (session_cabinet* c = pm_cabinet(s, slot); c && c->host->racing()) racing = true;
    // Solo means one player, no linked cabinet and LAN role 0; the race replay is offered under no
    // other condition.
    const bool solo = s.player_count == 1 && !pm_linked(s) && pm_lan_idle(s);
    replay_support* replays = first.host->replay();
    const bool replay_here = racing && solo && replays;

    if (s.menu_over_attract) {
        page.items.push_back(
            pm_pause_row("Close menu", "Close the menu and return to attract mode.", [ss] { pm_close_menu(*ss); }));
    } else {
        page.items.push_back(pm_pause_row(replay_here ? "Resume race" : "Resume", "Return to the live game.", [ss] {
            // Worked out when the row is activated, not when the page is built. When true,
            // resuming also goes through the close request, which lifts the pause and restarts
            // pace and sound; otherwise the assignment drops a close request still pending.
            ss->replay_close_requested = current_game_id() == "vr" && ss->player_count == 1 && !pm_linked(*ss);
            pm_close_menu(*ss);
        }));
    }
    // replay_here already implies that replays isn't null, so it has to stay first in this
    // condition.
    if (replay_here && !first.free_cam && replays->racing() && replays->replay_available())
        page.items.push_back(pm_pause_row("Replay", "Watch the recorded race so far.", [ss] {
            ss->replay_open_requested = true;
            pm_close_menu(*ss);
        }));
    if (!racing) {
        // Starts false with no running player, so an empty session isn't offered a replay. One
        // player without a completed recording is enough to hide the row.
        bool every = pm_running(s) > 0;
        for (int slot = 0; slot < pm_running(s); ++slot)
            if (session_cabinet* c = pm_cabinet(s, slot); !c || !pm_has_completed_recording(*c)) every = false;
        if (every)
            page.items.push_back(pm_pause_row("Watch replay", "Watch the completed race from the beginning.", [ss] {
                ss->replay_watch_requested = true;
                pm_close_menu(*ss);
            }));
    }
    pm_settings_rows(s, page, true);
    // During a race the page ends here with Quit; the game, LAN and player-removal rows below
    // would change or restart the session.
    if (racing) {
        page.items.push_back(pm_quit_row(s));
        return page;
    }
    page.items.push_back(pm_pause_row("Game", s.profile ? s.profile->game_settings_help : "", [ss] {
        if (ss->menu) ss->menu->push(build_session_game_page(*ss));
    }));
    // A single player's extra rows sit directly on this page. With several players they move to a
    // page per player, and a player whose host has none gets no row.
    if (pm_running(s) <= 1) {
        for (menu_item& r : first.host->extra_control_items()) page.items.push_back(std::move(r));
        for (menu_item& r : first.host->extra_game_items()) page.items.push_back(std::move(r));
    } else {
        for (int p = 0; p < pm_running(s); ++p) {
            session_cabinet* c = pm_cabinet(s, p);
            if (!c || (c->host->extra_control_items().empty() && c->host->extra_game_items().empty())) continue;
            menu_item r = pm_pause_row("", "This player's game-specific options.", [ss, p] {
                if (ss->menu) ss->menu->push(build_session_player_options_page(*ss, p));
            });
            r.label = "Player " + std::to_string(p + 1) + " options";
            page.items.push_back(std::move(r));
        }
    }
    if (pm_running(s) == 1 && first.host->supports_lan())
        page.items.push_back(
            pm_pause_row("LAN", "Create or find a local-network room. No IP addresses required.", [ss] {
                ss->lan_page_requested = true;
                pm_close_menu(*ss);
            }));
    // With two players the row reads "Remove Player 2"; with three or more it reads "Return to
    // solo play". Both leave the same request.
    if (s.on_demand && s.player_count >= 2)
        page.items.push_back(pm_pause_row(s.player_count == 2 ? "Remove Player 2" : "Return to solo play",
                                       "Save all players' settings and restart in single-player mode. Other players "
                                       "can join again with Start.",
                                       [ss] {
                                           ss->remove_player_requested = true;
                                           pm_close_menu(*ss);
                                       }));
    page.items.push_back(pm_quit_row(s));
    return page;
}

void open_session_menu(session_state& s) {
    if (!s.menu || !s.menu->ready() || s.menu->is_open) return;
    // A replay request left from an earlier menu must not fire after this one closes.
    s.replay_open_requested = false;
    // Attract holds if the session is unpaused, unlinked and off the LAN, and if no running
    // cabinet has a replay open or has left attract mode. One cabinet in a game is enough to make
    // it false.
    bool attract = !s.paused && !pm_linked(s) && pm_lan_idle(s);
    for (int slot = 0; slot < pm_running(s); ++slot)
        if (session_cabinet* c = pm_cabinet(s, slot))
            attract = attract && !c->replay_open && c->host->in_attract_mode();
    s.menu_over_attract = attract;
    s.menu->open(build_pause_page(s), !s.menu_over_attract);
    // The host's menu pauses the linked game on every computer.
    if (pm_linked(s)) lan_pause_opened(s.lan_link, SDL_GetTicks());
}

void serve_service_request(session_state& s) {
    const int slot = s.service_menu_cabinet;
    // Cleared before use, so a request is served once. With no request the slot is -1, pm_cabinet
    // gives null and nothing happens.
    s.service_menu_cabinet = -1;
    if (session_cabinet* c = pm_cabinet(s, slot)) c->input_state.service.pending = true;
}

// Requests are served in the order open, close, watch, and each flag is cleared before its work
// starts. If close and watch are both set, the old replays are closed before the completed one
// opens.
void serve_menu_requests(session_state& s) {
    if (s.replay_open_requested) {
        s.replay_open_requested = false;
        open_race_replay(s, true, false);
        // The replay didn't open, so the live game is left paused with its sound stopped instead
        // of running on unasked.
        if (!s.cabinets[0]->replay_open) {
            s.paused = true;
            if (s.audio) SDL_PauseAudioStreamDevice(s.audio);
        }
    }
    if (s.replay_close_requested) {
        s.replay_close_requested = false;
        close_replays(s);
        // A linked session keeps its pause state here, as its pause is shared with other
        // computers. Otherwise the pace restarts from the current time before the sound resumes.
        if (!pm_linked(s)) {
            s.paused = false;
            reset_session_pace(s.pace, SDL_GetTicksNS());
            if (s.audio) SDL_ResumeAudioStreamDevice(s.audio);
        }
    }
    if (s.replay_watch_requested) {
        s.replay_watch_requested = false;
        open_race_replay(s, false, true);
    }
}
