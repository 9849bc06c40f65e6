#pragma once
// The running game as the host, the menus and two-cabinet play see it. For
// now it offers what start-up needs: the ROM set to load, the controls and the
// game's own settings keys; the rest of the interface grows with the module.
#include "startup/control_profile.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace romset {
struct definition;
}

class game_host {
public:
    virtual ~game_host() = default;

    // The game's ROM set; its name is the current game id.
    virtual const ::romset::definition& romset() const = 0;

    // The game's control description, constant for the run.
    virtual const control_profile& controls() const = 0;

    // Reads the game's own keys from "settings.ini"; absent keys leave the
    // host's settings unchanged.
    virtual void load_settings(const std::map<std::string, std::string>& settings) = 0;

    // Appends the game's own "key = value" lines to the settings file being
    // written, in the game's fixed order.
    virtual void write_settings(std::FILE* file) const = 0;
};

// Makes the Virtua Racing host, the one game host of this program.
std::unique_ptr<game_host> make_game_host();
