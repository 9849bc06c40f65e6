#include "link/lan_session_loop.h"

#include "common/log.h"
#include "link/lan/lan.h"
#include "link/lan_session.h"
#include "link/session_keys.h"

#include <cstdio>

namespace {

constexpr uint64_t page_refresh_ms = 250;
constexpr int joinable_frames = 120;  // the most a return to solo play runs to reach a joinable game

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
    s.paused = s.lan_link.own_cabinet == 0;
}

// The text over the picture: printed in a linked game and toasted when it
// changes, longer when it carries a LAN message.
void show_lan_status(session_state& s) {
    session_cabinet* c = first_cabinet(s);
    const bool booted = c && c->host && c->host->past_boot(*c);
    const std::string text = lan_status_text(s.lan_link, s.lan, s.lan_max_players, booted);
    if (text == s.lan_status_shown) return;
    s.lan_status_shown = text;
    if (text.empty()) return;
    if (s.lan_link.own_cabinet != 0) m1::log_line("%s\n", text.c_str());
    toast(s, text, s.lan.message.empty() ? 4.0 : 8.0);
}

} // namespace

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
            s.lan_reset_requested = false;
            if (!lan_standalone_reset(s, true)) return 1;
        }
        if (s.lan_start_requested) {
            s.lan_start_requested = false;
            request_lan_start(s.lan, s.lan_max_players, s.lan_fingerprint, uint32_t(SDL_GetTicksNS()),
                              first->host->shared_race_settings());
        }
    }
    show_lan_status(s);
    if (now_ms >= s.lan_page_refresh_ms) {
        s.lan_page_refresh_ms = now_ms + page_refresh_ms;
        if (s.menu && s.menu->is_open && !s.menu->pages.empty() && s.menu->pages.back().title == "LAN")
            s.menu->update_page(build_lan_page(lan_page_host_of(s)));
    }
    return 0;
}

bool lan_standalone_reset(session_state& s, bool leave) {
    session_cabinet* first = first_cabinet(s);
    const bool was_linked = s.lan_link.own_cabinet != 0;
    s.lan_members_seen = 0;
    if (!lan_return_to_solo(s.lan, s.lan_link, first, first ? first->host.get() : nullptr, s.lan_eeprom_baseline,
                            s.lan_nvram_baseline, leave))
        return false;
    if (was_linked && first) {
        if (first->context) {
            first->context->link_role = 0;
            first->context->solo = true;
        }
        // Until the session's own reset exists, the stand-in boots every cabinet again.
        if (!reset_session_stand_in(s)) return false;
        first->frame_output = false;
        for (int frame = 0; frame < joinable_frames && !joinable(s); ++frame) run_session_frame(s);
        first->frame_output = true;
        first->samples.clear();
        if (s.audio) SDL_ClearAudioStream(s.audio);
        if (!joinable(s)) {
            m1::log_line("LAN: standalone reset did not reach a joinable phase\n");
            return false;
        }
    }
    s.paused = false;
    s.fast_forward = false;
    s.menu_over_attract = false;
    show_lan_page(s);
    return true;
}
