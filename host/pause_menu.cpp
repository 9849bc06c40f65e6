/*
 * Builds the pause menu's first page from a snapshot of the game's situation and opens it. Its
 * rows set a flag in the shared requests, close the menu or lead to another page; acting on the
 * flags is left to code outside the page. The row closures hold pointers to the menu and the
 * requests, so both must outlive the page. The cabinet's callbacks are tied to the menu and the
 * controls in the same way.
 */
#include "host/pause_menu.h"

#include "game/vr/game_host.h"
#include "host/single_cabinet.h"
#include "menu/game_menu.h"

namespace {

constexpr const char* live_help = "Back to the live game.";
constexpr const char* exit_replay_help = "Exit replay and return to the live game.";
constexpr const char* back_to_replay_help = "Close the menu and return to replay.";

} // namespace

menu_item action_row(const char* label, const char* help, std::function<void()> action) {
    menu_item r;
    r.label = label;
    r.help = help;
    r.activate = std::move(action);
    return r;
}

menu_item back_row(game_menu& menu) {
    return action_row("Back", "Back to the previous page.", [&menu] { menu.pop(); });
}

menu_page build_pause_page(const pause_situation& s, bool over_attract, game_menu& menu, pause_requests& requests,
                           const pause_pages& pages) {
    game_menu* m = &menu;
    pause_requests* q = &requests;
    auto close = [m] { m->close(); };
    auto exit_replay = [m, q] {
        q->exit_replay = true;
        m->close();
    };
    // Keeps a copy of the page's builder and calls it when the row is chosen, so the page is built
    // afresh on each visit.
    auto push = [m](const std::function<menu_page()>& make) {
        return [m, make] { m->push(make()); };
    };
    const menu_item display = action_row("Display", "Picture, quality, screen filter and colours.", push(pages.display));
    const menu_item sound = action_row("Sound", "The overall, music and effects volumes.", push(pages.sound));
    const menu_item controls = action_row("Controls", "Each player's controller, keys and buttons.", push(pages.controls));
    menu_item quit = action_row("Quit", "Save and close the game.", [q] { q->running = false; });
    quit.separated = true;

    menu_page page;
    // With a replay open the page is finished in this branch. Resume race needs an unlinked player
    // and an interrupted race, and it leaves the replay by the same action as Exit replay.
    if (s.replay_open) {
        if (s.link_player == 0 && s.interrupted_race && s.racing)
            page.items = {action_row("Resume race", exit_replay_help, exit_replay),
                          action_row("Back to replay", back_to_replay_help, close), display, sound, controls, quit};
        else
            page.items = {action_row("Back to replay", back_to_replay_help, close),
                          action_row("Exit replay", exit_replay_help, exit_replay), display, controls, quit};
        return page;
    }
    const bool race_resume = s.racing && s.replay_allowed && s.link_player == 0;
    if (over_attract) {
        page.items.push_back(action_row("Close menu", "Close the menu and return to attract mode.", close));
    } else {
        const bool allowed = s.replay_allowed && s.link_player == 0;
        page.items.push_back(action_row(race_resume ? "Resume race" : "Resume", live_help, [m, q, allowed] {
            // The value is settled when the page is built. It can be true outside a race too,
            // where the row just says Resume; a false one also clears an earlier request.
            q->exit_replay = allowed;
            m->close();
        }));
    }
    // This row needs a race in progress and the next one needs none, so a page has at most one of
    // them.
    if (race_resume && !s.free_camera && s.replays && s.replay_racing && s.replay_available)
        page.items.push_back(action_row("Replay", "Watch the recorded race so far.", [m, q] {
            q->replay_so_far = true;
            m->close();
        }));
    if (!s.racing && s.replays && s.replays_allowed && s.has_recording)
        page.items.push_back(action_row("Watch replay", "Watch the completed race from the beginning.", [m, q] {
            q->watch_replay = true;
            m->close();
        }));
    page.items.push_back(display);
    page.items.push_back(sound);
    if (!s.racing) {
        // The callback is the row's whole action here, not wrapped in push(), so it has to open
        // its page itself.
        page.items.push_back(action_row("Game", pages.game_help, pages.game));
        // Calling an empty std::function would throw, hence the check.
        if (pages.extra_game_items)
            for (menu_item& r : pages.extra_game_items()) page.items.push_back(std::move(r));
    }
    page.items.push_back(controls);
    if (!s.racing && pages.extra_control_items)
        for (menu_item& r : pages.extra_control_items()) page.items.push_back(std::move(r));
    page.items.push_back(std::move(quit));
    return page;
}

bool open_pause_menu(const pause_situation& s, game_menu& menu, pause_requests& requests, const pause_pages& pages,
                     bool& menu_over_attract) {
    // Refusing before anything is written leaves the requests and the attract flag of an already
    // open menu as they are.
    if (!menu.ready() || menu.is_open) return false;
    requests.replay_so_far = false;
    // A pause, an open replay or a linked player rules this out even in attract mode, and the page
    // then has no Close menu row.
    menu_over_attract = !s.paused && !s.replay_open && s.link_player == 0 && s.in_attract_mode;
    menu.open(build_pause_page(s, menu_over_attract, menu, requests, pages), !menu_over_attract);
    return true;
}

void fill_menu_callbacks(cabinet_context& cabinet, game_menu& menu, cabinet_controls& controls) {
    game_menu* m = &menu;
    cabinet.push_page = [m](menu_page page) { m->push(std::move(page)); };
    cabinet.back_item = [m] { return back_row(*m); };
    // The service menu is only marked as pending here, after the menu is closed and the pause
    // lifted.
    cabinet.open_service_menu = [m, c = &controls] {
        m->close();
        c->paused = false;
        c->service.pending = true;
    };
    cabinet.replace_page = [m](menu_page page, int selected) { m->replace(std::move(page), selected); };
    cabinet.capture_input = [m](const std::string& prompt, std::function<bool(const SDL_Event&)> on_event,
                                std::function<void()> on_cancel) {
        m->capture(prompt, std::move(on_event), std::move(on_cancel));
    };
    cabinet.refresh_menu = [m] { m->refresh(); };
}
