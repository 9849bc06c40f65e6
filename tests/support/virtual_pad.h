#pragma once
// A virtual gamepad with every button and axis (SDL's virtual joysticks):
// attached on construction, detached on destruction. With `open` it also
// holds its own joystick and gamepad handles, through which a test presses
// buttons and moves axes.
//
// Header only: the tests that use it link SDL themselves.
#include "host/virtual_gamepad.h"

#include <SDL3/SDL.h>

#include <cstdint>

namespace test_support {

struct virtual_pad {
    explicit virtual_pad(uint16_t product = 1, bool open = true) {
        id = attach_virtual_gamepad("test pad", 0x1234, product);
        if (!open) return;
        joystick = SDL_OpenJoystick(id);
        pad = SDL_OpenGamepad(id);
    }
    ~virtual_pad() { detach(); }
    virtual_pad(const virtual_pad&) = delete;
    virtual_pad& operator=(const virtual_pad&) = delete;

    // The controller unplugged.
    void detach() {
        if (pad) SDL_CloseGamepad(pad);
        if (joystick) SDL_CloseJoystick(joystick);
        if (id) SDL_DetachVirtualJoystick(id);
        pad = nullptr;
        joystick = nullptr;
        id = 0;
    }
    void button(SDL_GamepadButton b, bool down) {
        SDL_SetJoystickVirtualButton(joystick, b, down);
        SDL_UpdateJoysticks();
    }
    void axis(SDL_GamepadAxis a, int16_t v) {
        SDL_SetJoystickVirtualAxis(joystick, a, v);
        SDL_UpdateJoysticks();
    }
    SDL_JoystickID id = 0;
    SDL_Joystick* joystick = nullptr;
    SDL_Gamepad* pad = nullptr;
};

} // namespace test_support
