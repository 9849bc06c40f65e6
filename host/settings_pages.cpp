// The single cabinet's Sound and Game pages.
#include "host/settings_pages.h"

#include "board/model1.h"
#include "game/vr/game_host.h"
#include "host/audio_out.h"
#include "host/pause_menu.h"
#include "host/program.h"
#include "menu/game_menu.h"
#include "startup/settings.h"

#include <algorithm>

namespace {

// A volume row: steps of 10 points, clamped at 0 and 100.
menu_item volume_row(const char* label, const char* help, int32_t* volume, std::function<void()> changed) {
    // The row keeps the `volume` pointer and reads it whenever its text is asked for, so the
    // setting must outlive the row.
    menu_item row;
    row.label = label;
    row.help = help;
    row.value = [volume] { return std::to_string(*volume) + "%"; };
    // One step up from 95 gives 100, and one down from 5 gives 0. `changed` runs after the new
    // value is stored, and also when the clamp left it as it was.
    row.change = [volume, changed = std::move(changed)](int step) {
        *volume = std::clamp(*volume + 10 * step, 0, 100);
        changed();
    };
    return row;
}

} // namespace

// The rows hold pointers to the host and its settings, so both must outlive the page. Unlike
// build_game_page, this returns the page for the caller to show.
menu_page build_sound_page(settings_pages_host& host) {
    settings_pages_host* h = &host;
    app_settings* s = host.settings;
    menu_page page;
    page.title = "Sound";
    page.items.push_back(volume_row("Volume", "The overall volume.", &s->volume, [h, s] {
        *h->settings_changed = true;
        // A hidden run stays silent. The watchdog reopens the stream with
        // the gain it holds: the new volume is kept there too.
        if (h->hidden || !h->audio) return;
        // Percent to gain, 70 becoming 0.7. It is stored before the stream is checked, so it is
        // kept while no stream is open.
        h->audio->gain = static_cast<float>(s->volume) / 100.0f;
        if (h->audio->stream) SDL_SetAudioStreamGain(h->audio->stream, h->audio->gain);
    }));
    // Shared by the two rows below, because the machine takes both volumes in one call: changing
    // either sends the other again unchanged.
    auto mix = [h, s] {
        *h->settings_changed = true;
        h->machine->set_volumes(static_cast<float>(s->music_volume) / 100.0f,
                                static_cast<float>(s->effects_volume) / 100.0f);
    };
    page.items.push_back(
        volume_row("Music", "The music's volume, within the overall volume.", &s->music_volume, mix));
    page.items.push_back(volume_row("Effects and voices",
                                    "Hits, voices and the announcer, within the overall volume.", &s->effects_volume,
                                    mix));
    for (menu_item& row : host.game->sound_menu_items()) page.items.push_back(std::move(row));
    page.items.push_back(back_row(*host.menu));
    return page;
}

void build_game_page(settings_pages_host& host) {
    settings_pages_host* h = &host;
    menu_page page;
    page.title = "Game";
    if (host.game->has_play_style()) {
        menu_item style;
        style.label = "Play style";
        style.help = "PC skips the boot screen and is always free play. Arcade has the boot screen, coins and "
                     "credits, like the real cabinet: Start needs a credit, and Coin adds one (set it in Controls: "
                     "a key, or a pad button such as View; its coin settings are kept for it). Changing it restarts "
                     "the game.";
        style.value = [h] { return std::string(h->settings->arcade_mode ? "Arcade" : "PC"); };
        // Any step toggles, and the machine boots again in the new style at once.
        style.change = [h](int) {
            // Runs before the flip, so the commit still sees the old play style.
            h->game->commit_machine_settings();
            h->settings->arcade_mode = !h->settings->arcade_mode;
            // The global is the inverse of `arcade_mode`; both must change together, before
            // after_settings_change and the restart.
            pc_play_style = !h->settings->arcade_mode;
            *h->settings_changed = true;
            h->game->after_settings_change();
            // The first argument is false as the commit was already made above. Without a reset
            // operation the setting still changes, but nothing restarts.
            if (h->reset_machine) h->reset_machine(false, false);
        };
        page.items.push_back(std::move(style));
    }
    for (menu_item& row : host.game->game_menu_items()) page.items.push_back(std::move(row));
    menu_item reset;
    reset.label = "Reset game";
    reset.help = "Restarts the game, like switching the arcade off and on. Rankings and settings are kept. (F3)";
    reset.activate = [h] {
        // Here nothing was committed beforehand, so the reset is asked to commit first.
        if (h->reset_machine) h->reset_machine(true, false);
    };
    page.items.push_back(std::move(reset));
    page.items.push_back(back_row(*host.menu));
    // The page is moved into the menu, which is fine for its rows: they captured the host pointer,
    // not this local page.
    host.menu->push(std::move(page));
}
