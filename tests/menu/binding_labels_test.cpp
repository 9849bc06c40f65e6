// The texts of pad bindings, axis assignments and keys on the controls pages.
#include "menu/binding_labels.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BindingLabels, PadButtons) {
    const struct {
        int code;
        const char* text;
    } cases[] = {{0, "A"},          {1, "B"},
                 {2, "X"},          {3, "Y"},
                 {4, "View"},       {5, "Guide"},
                 {6, "Start"},      {7, "Left stick press"},
                 {8, "Right stick press"}, {9, "LB"},
                 {10, "RB"},        {11, "D-pad up"},
                 {12, "D-pad down"}, {13, "D-pad left"},
                 {14, "D-pad right"}, {20, "Touchpad click"},
                 {100, "LT"},       {101, "RT"},
                 {-1, "-"},         {99, "?"},
                 {-2, "?"},         {SDL_GAMEPAD_BUTTON_COUNT, "?"}};
    for (const auto& c : cases) EXPECT_EQ(pad_button_label(c.code), c.text) << c.code;
    // A button without a text of ours goes by SDL's name.
    const char* misc = SDL_GetGamepadStringForButton(SDL_GAMEPAD_BUTTON_MISC1);
    ASSERT_TRUE(misc && *misc);
    EXPECT_EQ(pad_button_label(SDL_GAMEPAD_BUTTON_MISC1), misc);
}

TEST(BindingLabels, AxesAndKeys) {
    EXPECT_STREQ(axis_label(0), "Left stick X");
    EXPECT_STREQ(axis_label(3), "Right stick Y");
    EXPECT_STREQ(axis_label(5), "Right trigger");
    // Unassigned is stored as -1 (the settings' 255); nothing past 5 indexes the names.
    for (int stored : {-1, 6, 127, 255}) EXPECT_STREQ(axis_label(stored), "-") << stored;

    EXPECT_EQ(key_label(0), "-");
    EXPECT_EQ(key_label(SDL_SCANCODE_K), "K");
    EXPECT_EQ(key_label(SDL_SCANCODE_UP), "Up");
    // Numbers a hand-edited settings.ini may hold that SDL has no name for.
    for (int code : {400, -5, SDL_SCANCODE_COUNT + 3}) EXPECT_EQ(key_label(code), "?") << code;
}

} // namespace
