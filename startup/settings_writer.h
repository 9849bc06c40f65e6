#pragma once
// Writes "settings.ini" from an app_settings record: the program's keys, the
// game host's own keys and both players' controls, in one fixed order. The
// new file replaces the old one only once it is completely on disk, so a
// crash or a full disk leaves the old file as it was.
#include "startup/settings.h"

#include <cstdio>
#include <string>

// True when the new file is in place. The first failure of the process is
// reported on standard error; later ones are silent.
bool write_settings_file(const app_settings& settings, const std::string& path, const game_host& host);

// One player's block ("p1_" for player 0, "p2_" for any other index).
void write_player_controls(const player_controls& player, std::FILE* file, int index,
                           const control_profile& profile);

// The settings text of a gamepad binding: "none", "lefttrigger",
// "righttrigger" or SDL's name of the button.
std::string control_name(int32_t code);
