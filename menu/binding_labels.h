#pragma once
// The texts a binding shows on the controls pages of either host: a pad
// binding code, a gamepad axis assignment, a key, and the names an action
// goes by when its game gives it none.
#include <array>
#include <string>

// Prompt names of the 16 input actions, for a game that names none.
inline constexpr std::array<const char*, 16> default_action_names = {
    "Up",       "Down",     "Left",     "Right",    "Button 1", "Button 2", "Button 3", "Button 4",
    "Button 5", "Button 6", "Button 7", "Button 8", "Button 9", "Start",    "Coin",     "Menu"};

// A pad binding: an SDL gamepad button, 100 and 101 the left and right
// trigger pressed as a button, -1 none ("-"). A code SDL can't name is "?".
std::string pad_button_label(int code);
// A gamepad axis assignment 0-5; anything else (-1 and 255 are "none") is "-".
const char* axis_label(int axis);
// A key binding: "-" for none, SDL's name of the scancode, or "?" when SDL
// has no name for it (a number from a hand-edited settings file).
std::string key_label(int scancode);
