#pragma once
// Which connected gamepad serves which player, for up to four players: a
// gamepad that claimed a player (a pinned instance ID) first, then each
// player's choice in `player_controls::pad` -- a GUID, "auto" or "none".
// The single-cabinet host asks for two players, two-cabinet play for four.
#include "startup/settings.h"

#include <SDL3/SDL_gamepad.h>

#include <array>
#include <string>
#include <vector>

inline constexpr int gamepad_players = 4;

// The two SDL calls that open and close a handle, so that a test can count
// them (and stand between listing and opening); SDL's own by default.
struct gamepad_calls {
    SDL_Gamepad* (*open)(SDL_JoystickID) = SDL_OpenGamepad;
    void (*close)(SDL_Gamepad*) = SDL_CloseGamepad;
};

// `handles` are read as the current assignment and replaced by the new one;
// a null `players` entry is a player who isn't there (never served). A
// pinned ID (0: none) wins over the player's choice; a handle that stays
// with any player is reused as it is, and handles nobody keeps are closed.
// `swap` exchanges players 1 and 2 when both are served. True when any
// player's gamepad changed; false, with nothing changed, when SDL can't
// list the gamepads. A gamepad that won't open is logged and tried again at
// the next call.
bool open_gamepads(std::array<SDL_Gamepad*, gamepad_players>& handles,
                   const std::array<const player_controls*, gamepad_players>& players, bool swap,
                   const std::array<SDL_JoystickID, gamepad_players>& pinned, const gamepad_calls& calls = {});

// SDL's GUID of that gamepad as text (what a player's `pad` choice holds).
std::string gamepad_guid(SDL_JoystickID id);

// The controller choices a player steps through on the controls page:
// "auto", each connected model's GUID once (pads of one model share a GUID,
// and stepping could never get past the first of them), then "none". Empty
// when SDL can't list the gamepads (its error is left in SDL_GetError).
std::vector<std::string> pad_choices();
// The choice `step` places on from `current`, wrapping round; a `current`
// not among `choices` counts as the first.
std::string stepped_pad_choice(const std::vector<std::string>& choices, const std::string& current, int step);
