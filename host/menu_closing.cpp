#include "host/menu_closing.h"

#include "game/vr/game_host.h"
#include "startup/settings_writer.h"

int keep_settings_on_menu_close(const app_settings& settings, bool& changed, bool timed_run,
                                const std::string& path, game_host& game) {
    // A timed run is a test's or a benchmark's: it leaves the player's files alone.
    if (changed && !timed_run && write_settings_file(settings, path, game)) changed = false;
    return game.apply_machine_settings();
}
