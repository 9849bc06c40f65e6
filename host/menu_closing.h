#pragma once
// What closing the menu does with the player's settings: a change made while
// it was open (by the menu, a hotkey or the game host) is kept on disk at
// once rather than at the end of the run, and the game host then puts the
// cabinet's own settings into the machine.
#include <string>

class game_host;
struct app_settings;

// Writes `settings` to `path` when `changed` is set and no timed run is in
// force; a write that succeeds clears `changed` (a failed one keeps it, so
// the end of the run tries again). Then asks the game host to apply the
// machine's settings and returns its answer: non-zero asks for the machine
// to be reset (2: with its code recompiled).
int keep_settings_on_menu_close(const app_settings& settings, bool& changed, bool timed_run,
                                const std::string& path, game_host& game);
