/*
 * Drives a LAN race from the session loop: a pass publishes this computer's status, pumps the
 * connection, carries out the page's requests and takes a start that has arrived. An accepted
 * start reboots the first cabinet with a link board; from then on frames run only while the host
 * hasn't paused and the peers' blocks have caught up, with one exchange inside each frame. A
 * nonzero own_cabinet in the link group marks a linked game, and most functions branch on it.
 * Exchange errors are stored during the frame and acted on in the linked step, which falls back to
 * solo play.
 */
#include "link/lan_session_loop.h"

#include "common/log.h"
#include "link/lan/lan.h"
#include "link/lan_session.h"
#include "link/session_keys.h"
#include "link/session_menu.h"
#include "link/session_players.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace {

constexpr uint64_t page_refresh_ms = 250;
constexpr int joinable_frames = 120;  // the most a return to solo play runs to reach a joinable game

// Null while slot 0 is empty, so callers test it unless an earlier step has already done so.
session_cabinet* first_cabinet(const session_state& s) { return s.cabinets[0].get(); }

bool joinable(const session_state& s) {
    const session_cabinet* c = first_cabinet(s);
    return c && c->host && c->host->joinable_phase();
}

void toast(session_state& s, const std::string& text, double seconds) {
    if (s.menu && s.menu->ready()) s.menu->toast(text, seconds, game_menu::toast_side::standard);
}

// The pause page with the LAN page over it, the menu showing it paused.
void show_lan_page(session_state& s) {
    if (!s.menu || !s.menu->ready()) return;
    s.menu->open(build_pause_page(s), true);
    s.menu->push(build_lan_page(lan_page_host_of(s)));
    // In a linked game the menu doesn't set the pause itself; lan_frame_may_run derives it from
    // the link phase, which all members share.
    s.paused = s.lan_link.own_cabinet == 0;
}

// The text over the picture: printed in a linked game and toasted when it
// changes, longer when it carries a LAN message.
void show_lan_status(session_state& s) {
    session_cabinet* c = first_cabinet(s);
    const bool booted = c && c->host && c->host->past_boot(*c);
    const std::string text = lan_status_text(s.lan_link, s.lan, s.lan_max_players, booted);
    // The remembered text makes this once-a-pass call act only on changes. An empty text is
    // remembered too, so the same status shows again after a gap.
    if (text == s.lan_status_shown) return;
    s.lan_status_shown = text;
    if (text.empty()) return;
    if (s.lan_link.own_cabinet != 0) m1::log_line("%s\n", text.c_str());
    toast(s, text, s.lan.message.empty() ? 4.0 : 8.0);
}

// Cabinet 1 boots again as cabinet `me` of the linked game: master for
// the host, slave for a guest, exchanged from outside by the session.
void prepare_lan_cabinet(session_state& s) {
    // Needs a first cabinet with a host and an already linked group; session_lan_step calls it
    // only after an accepted start.
    session_cabinet& c = *s.cabinets[0];
    const int me = int(s.lan_link.own_cabinet);
    if (c.context) {
        c.context->solo = false;
        // Cabinet 1 gets role 1, and cabinets 2, 3 and 4 all get role 2. Role 0 is put back by
        // lan_standalone_reset.
        c.context->link_role = me == 1 ? 1 : 2;
    }
    c.host->on_reset();
    // The board goes in before the restart, so that the machine boots with it present.
    attach_lan_link_board(c);
    c.host->before_boot_reset();
    restart_machine(s, c);
    s.lan_booting = true;
    s.lan_boot_start_ns = SDL_GetTicksNS();
    s.lan_boot_frames = 0;
    s.lan_exchange_error.clear();
    // The boot isn't shown; lan_boot_step turns the output back on once the host reports the boot
    // passed.
    c.frame_output = false;
    std::fill(std::begin(c.input_bytes), std::end(c.input_bytes), uint8_t{0xFF});
    c.input_state = cabinet_input_state{};
    s.join_requested = false;
    s.fast_forward = false;
    s.paused = false;
    if (s.menu && s.menu->ready() && s.menu->is_open) s.menu->close();
    s.view_deadlines = {};
    reset_session_pace(s.pace, SDL_GetTicksNS());
    // Starting from the full roster lets the first linked step notice a member who left during the
    // start.
    s.lan_members_seen = int(s.lan_link.cabinet_count);
    if (s.audio) {
        SDL_ClearAudioStream(s.audio);
        SDL_ResumeAudioStreamDevice(s.audio);
    }
    m1::log_line("LAN: preparing cabinet %d, generation %u\n", me, unsigned(s.lan_link.session_stamp));
}

} // namespace

// The lockstep test: a peer is behind when its exchange count minus ours is negative as a signed
// 32-bit number. With ours at 10, a peer at 9 gives -1 and holds the frame, while 10 or 11 passes.
// The signed difference also survives wraparound: a peer at 2 against ours at 0xFFFFFFFF gives 3,
// not a huge lag.
bool linked_peers_caught_up(const lan_link_group& group, const session_cabinet& cabinet) {
    const model1_link_board* board = cabinet.link.get();
    if (!board || !board->enable) return true;
    const uint8_t role = board->memory[1];
    // Until the board's memory holds the role this cabinet should have, there is no lockstep to
    // keep and frames run freely.
    if (role != (group.own_cabinet == 1 ? 1 : 2)) return true;
    for (uint32_t c = 1; c <= group.cabinet_count && c <= 4; ++c) {
        // Cabinet c is bit c - 1 of the mask, so cabinet 3 is tested with 4. A departed member is
        // skipped, else its last count would hold everyone forever.
        if (c == group.own_cabinet || !(group.present_mask & (1u << (c - 1)))) continue;
        const lan_link_peer& peer = group.peers[c - 1];
        if (!peer.received || int32_t(peer.exchange_count - uint32_t(board->exchange_count)) < 0) return false;
    }
    return true;
}

bool lan_frame_may_run(session_state& s) {
    s.lan_waiting = false;
    if (s.lan_link.own_cabinet == 0 || !first_cabinet(s)) return true;
    // The host's pause holds every member's machine.
    s.paused = s.lan_link.link_phase != 0;
    if (s.paused) {
        // Restarting the pace each pass keeps the paused time from turning into a burst of frames
        // on resume.
        reset_session_pace(s.pace, SDL_GetTicksNS());
        return false;
    }
    if (!linked_peers_caught_up(s.lan_link, *first_cabinet(s))) {
        s.lan_waiting = true;
        return false;
    }
    return true;
}

void run_lan_machine_frame(session_state& s) {
    session_cabinet& c = *s.cabinets[0];
    for (int line = 0; line < model1::last_scanline + 1 - 40; ++line) c.run_scanline();
    // An exception must not leave a frame that may run on the game thread:
    // the linked frame ends the game with its text.
    std::string error;
    // Only the first error is kept, and the frame is finished even after a failure, so the machine
    // stops on a frame boundary.
    if (!try_lan_link_exchange(s.lan_link, c, error) && s.lan_exchange_error.empty()) s.lan_exchange_error = error;
    while (c.scanline != 0) c.run_scanline();
}

void lan_boot_step(session_state& s) {
    session_cabinet* c = first_cabinet(s);
    if (!s.lan_booting || !c) return;
    ++s.lan_boot_frames;
    if (!c->host->past_boot(*c)) return;
    s.lan_booting = false;
    c->frame_output = true;
    s.view_deadlines = {};
    m1::log_line("LAN: cabinet %d boot complete; showing game (%.2fs, %llu frames)\n", int(s.lan_link.own_cabinet),
                 double(SDL_GetTicksNS() - s.lan_boot_start_ns) / 1e9, static_cast<unsigned long long>(s.lan_boot_frames));
    s.pace.credit = 0;
    s.pace.smoothed = 3.0;
    s.pace.catch_up = 0;
    s.pace.queue_unknown = true;
}

// A stored exchange error comes first and skips the linked frame. It is cleared once it has become
// the LAN message, so it ends only one game.
int lan_linked_step(session_state& s, uint64_t now_ms) {
    session_cabinet* c = first_cabinet(s);
    if (s.lan_link.own_cabinet == 0 || !c) return 0;
    bool ok = s.lan_exchange_error.empty();
    if (!ok) set_lan_message(s.lan, s.lan_exchange_error);
    s.lan_exchange_error.clear();
    ok = ok && run_lan_linked_frame(s.lan_link, s.lan, now_ms, *c);
    if (!ok) return lan_standalone_reset(s, false) ? 1 : -1;
    // Members are counted as set bits: a mask of 1011 gives 3, so a drop from 4 reports 3 players
    // remaining.
    const int members = std::popcount(s.lan_link.present_mask);
    if (members < s.lan_members_seen)
        toast(s, "A player disconnected. " + std::to_string(members) + " players remain.", 8.0);
    s.lan_members_seen = members;
    return 0;
}

lan_play_check lan_play_of(const session_state& s) {
    lan_play_check p;
    p.pc_play_style = s.pc_play_style;
    p.local_players = s.player_count;
    p.monitor_exists = s.cabinets[live_monitor_slot] != nullptr;
    p.monitor_setting = first_cabinet(s) && first_cabinet(s)->settings.live_monitor != 0;
    p.offers_monitor = s.profile && s.profile->version == 1;
    p.joinable = joinable(s);
    return p;
}

// The result holds pointers into the session and its first cabinet, so it is built anew for each
// use rather than kept across a cabinet change.
lan_page_host lan_page_host_of(session_state& s) {
    lan_page_host h;
    h.lan = &s.lan;
    h.link = &s.lan_link;
    h.max_players = s.lan_max_players;
    if (session_cabinet* c = first_cabinet(s)) {
        h.settings = &c->settings;
        h.game = c->host.get();
    }
    h.controls = &s.players[0].controls;
    h.data_folder = s.data_folder;
    h.menu = s.menu.get();
    h.entry = &s.lan_entry;
    h.start_requested = &s.lan_start_requested;
    h.leave_requested = &s.lan_reset_requested;
    session_state* ss = &s;
    // Evaluated when called, so a row chosen later is checked against the session as it is then.
    h.play = [ss] { return lan_play_of(*ss); };
    return h;
}

void open_lan_page(session_state& s) {
    if (!first_cabinet(s)) return;
    ensure_lan_name(lan_page_host_of(s));
    s.menu_over_attract = false;
    show_lan_page(s);
}

int session_lan_step(session_state& s, uint64_t now_ms) {
    session_cabinet* first = first_cabinet(s);
    if (s.lan.context && first && first->host) {
        const bool linked = s.lan_link.own_cabinet != 0;
        lan_set_status(s.lan.context, linked ? 0 : (joinable(s) ? 1 : 0));
        pump_lan(s.lan, now_ms);
        if (s.lan_reset_requested) {
            // Cleared before the work, so that one request is carried out once even if it fails.
            s.lan_reset_requested = false;
            if (!lan_standalone_reset(s, true)) return 1;
        }
        if (s.lan_start_requested) {
            s.lan_start_requested = false;
            // The result can be ignored: a failure leaves its message for the status text, and a
            // success comes back to the host as a start to accept, like any member's.
            request_lan_start(s.lan, s.lan_max_players, s.lan_fingerprint, uint32_t(SDL_GetTicksNS()),
                              first->host->shared_race_settings());
        }
        lan_start_cabinet cabinet;
        cabinet.fingerprint = s.lan_fingerprint;
        cabinet.max_players = s.lan_max_players;
        cabinet.allowed = [&s] { return check_lan_allowed(lan_play_of(s), s.menu.get()); };
        cabinet.machine = first;
        cabinet.host = first->host.get();
        switch (accept_lan_start(s.lan, s.lan_link, cabinet, s.lan_eeprom_baseline, s.lan_nvram_baseline)) {
        case lan_start_result::none: break;
        case lan_start_result::refused:
            if (!lan_standalone_reset(s, false)) return 1;
            break;
        // The group is linked by now, so the linked step below already runs in this same pass.
        case lan_start_result::accepted: prepare_lan_cabinet(s); break;
        }
    }
    if (s.lan_link.own_cabinet != 0) {
        const int step = lan_linked_step(s, now_ms);
        // A result of 1 means solo play has been restored, and the pass goes on to refresh the
        // status and page; only -1 ends the session.
        if (step < 0) return 1;
    }
    // The host's pause starts or ends: the pacing starts over and the sound
    // stops or goes on.
    const bool lan_paused = s.lan_link.own_cabinet != 0 && s.lan_link.link_phase != 0;
    if (lan_paused != s.lan_paused_seen) {
        s.lan_paused_seen = lan_paused;
        reset_session_pace(s.pace, SDL_GetTicksNS());
        s.view_deadlines = {};
        if (s.audio) {
            SDL_ClearAudioStream(s.audio);
            // The local pause counts as well: after a return to solo play the LAN page holds the
            // game, and the sound must stay stopped with it.
            if (lan_paused || s.paused) SDL_PauseAudioStreamDevice(s.audio);
            else SDL_ResumeAudioStreamDevice(s.audio);
        }
    }
    show_lan_status(s);
    if (now_ms >= s.lan_page_refresh_ms) {
        s.lan_page_refresh_ms = now_ms + page_refresh_ms;
        // Only a LAN page on top is rebuilt; a page opened over it is left alone.
        if (s.menu && s.menu->is_open && !s.menu->pages.empty() && s.menu->pages.back().title == "LAN")
            s.menu->update_page(build_lan_page(lan_page_host_of(s)));
    }
    return 0;
}

bool lan_standalone_reset(session_state& s, bool leave) {
    session_cabinet* first = first_cabinet(s);
    // Read before lan_return_to_solo, which unlinks the group. A refused start or a leave from a
    // room was never linked and keeps its running machine.
    const bool was_linked = s.lan_link.own_cabinet != 0;
    s.lan_members_seen = 0;
    s.lan_booting = false;
    s.lan_exchange_error.clear();
    if (!lan_return_to_solo(s.lan, s.lan_link, first, first ? first->host.get() : nullptr, s.lan_eeprom_baseline,
                            s.lan_nvram_baseline, leave))
        return false;
    if (was_linked && first) {
        if (first->context) {
            first->context->link_role = 0;
            first->context->solo = true;
        }
        if (!reset_session(s, true)) return false;
        first->frame_output = false;
        // Runs unseen until a new race could be joined, at most 120 frames, about 2 seconds of
        // game time at 57.5 frames a second. The sound these frames made is thrown away below.
        for (int frame = 0; frame < joinable_frames && !joinable(s); ++frame) run_session_frame(s);
        first->frame_output = true;
        first->samples.clear();
        if (s.audio) SDL_ClearAudioStream(s.audio);
        if (!joinable(s)) {
            m1::log_line("LAN: standalone reset did not reach a joinable phase\n");
            return false;
        }
    }
    // This stands only when no menu is ready; otherwise show_lan_page pauses again, as the group
    // is now unlinked.
    s.paused = false;
    s.fast_forward = false;
    s.menu_over_attract = false;
    show_lan_page(s);
    return true;
}
