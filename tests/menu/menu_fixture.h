#pragma once
// A game_menu on a hidden window (SDL's offscreen video driver and software
// renderer, no display needed) with the shipped assets, a clock the test
// sets, and helpers to build rows and SDL events.
#include "lib/rml/context.h"
#include "menu/game_menu.h"
#include "menu/menu_backend.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace menu_test {

// SDL's video on the offscreen driver, started once for the test run.
bool start_video();

class menu_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string markup(const char* id) const;
    std::string overlay_markup(const char* id) const;
    Rml::Element* overlay_element(const char* id) const;
    bool overlay_shown() const { return menu->backend->overlay->IsShown(); }

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<game_menu> menu;
    uint64_t clock = 1000;  // what menu->now() returns
};

// A row that only runs a count.
menu_item action_row(const std::string& label, int* runs);
// A row whose value is choices[*index], stepped by change without wrapping.
menu_item choice_row(const std::string& label, int* index, int count);
menu_item info_row(const std::string& label);
// A page of labelled rows; labels starting with "#" are info rows.
menu_page page_of(const std::string& title, std::initializer_list<const char*> labels);

SDL_Event key_down(SDL_Scancode code, bool repeat = false);
SDL_Event key_up(SDL_Scancode code);
SDL_Event pad_button(SDL_GamepadButton button, bool down = true);
SDL_Event pad_axis(SDL_GamepadAxis axis, int16_t value);
SDL_Event wheel(float y);
SDL_Event mouse_button(Uint8 button, bool down);
SDL_Event mouse_motion(float x, float y);

} // namespace menu_test
