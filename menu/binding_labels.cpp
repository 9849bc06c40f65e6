/*
 * Turns stored binding numbers into short display texts. Each function checks its range before it
 * indexes a table or casts to an SDL enum, so an out-of-range number gives "-" or "?" and not a
 * bad read.
 */
#include "menu/binding_labels.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_scancode.h>

namespace {

// The buttons every pad has, by SDL gamepad button number.
constexpr const char* pad_button_names[] = {
    "A",  "B",  "X",         "Y",           "View",       "Guide",       "Start", "Left stick press", "Right stick press",
    "LB", "RB", "D-pad up", "D-pad down", "D-pad left", "D-pad right"};

constexpr const char* axis_names[] = {"Left stick X", "Left stick Y", "Right stick X",
                                      "Right stick Y", "Left trigger", "Right trigger"};

} // namespace

std::string pad_button_label(int code) {
    if (code == -1) return "-";
    if (code >= 0 && code < static_cast<int>(std::size(pad_button_names))) return pad_button_names[code];
    if (code == SDL_GAMEPAD_BUTTON_TOUCHPAD) return "Touchpad click";
    if (code == 100) return "LT";
    if (code == 101) return "RT";
    // Reached by codes from 15 up that the tests above left over. The trigger codes 100 and 101
    // lie beyond SDL's button range, so they can't clash with a real button.
    const char* name = code >= 0 && code < SDL_GAMEPAD_BUTTON_COUNT
                           ? SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(code))
                           : nullptr;
    return name && *name ? name : "?";
}

const char* axis_label(int axis) { return axis >= 0 && axis < 6 ? axis_names[axis] : "-"; }

std::string key_label(int scancode) {
    if (scancode == 0) return "-";
    const char* name = scancode > 0 && scancode < SDL_SCANCODE_COUNT
                           ? SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode))
                           : nullptr;
    // SDL answers an unnamed scancode with an empty string, not null, so both are tested.
    return name && *name ? name : "?";
}
