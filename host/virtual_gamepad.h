#pragma once
// A virtual gamepad of SDL's with every button and axis (26 and 6), as the
// session's test controllers and the tests attach them. Header only, SDL
// alone: the tests that use it link SDL themselves.
#include <SDL3/SDL.h>

#include <cstdint>

// 0, SDL's error set, when SDL refuses.
inline SDL_JoystickID attach_virtual_gamepad(const char* name, uint16_t vendor = 0, uint16_t product = 0) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
    desc.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1;
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.name = name;
    return SDL_AttachVirtualJoystick(&desc);
}
