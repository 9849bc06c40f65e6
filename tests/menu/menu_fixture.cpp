/*
 * Builds the window, software renderer and menu that a fixture test drives, and makes the rows,
 * pages and SDL events the tests feed to it. SetUp runs before the test body and TearDown after
 * it, even when SetUp stopped at a failed assertion. The menu reads time through the fixture's
 * clock field, so time moves only when a test assigns it. The row builders keep pointers to the
 * caller's counters, and the event builders fill in just the fields the tests depend on.
 */
#include "tests/menu/menu_fixture.h"
#include "tests/support/build_paths.h"

namespace menu_test {

bool start_video() {
    // Once for the whole run and never shut down: SDL unloads helper
    // libraries on SDL_Quit, and what they keep would then show as leaks.
    // The window surface stays in memory too: accelerating it would load
    // (and unload) a GPU driver with every renderer.
    static const bool started = [] {
        // Both hints must come before SDL_Init, which picks the video driver.
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        return SDL_Init(SDL_INIT_VIDEO);
    }();
    // A failed start is remembered too: later calls return false without trying again.
    return started;
}

void menu_fixture::SetUp() {
    ASSERT_TRUE(start_video()) << SDL_GetError();
    window = SDL_CreateWindow("menu test", 1280, 720, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    renderer = SDL_CreateRenderer(window, SDL_SOFTWARE_RENDERER);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    menu = std::make_unique<game_menu>();
    ASSERT_TRUE(menu->init(window, renderer, test_support::source_path("assets")));
    // Reads the field on each call, so a test's new clock value counts from the next menu call.
    menu->now = [this] { return clock; };
}

void menu_fixture::TearDown() {
    menu.reset();  // before the renderer its textures belong to
    // Either pointer is still null if SetUp stopped early. The renderer goes before the window it
    // draws to.
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
}

std::string menu_fixture::markup(const char* id) const {
    Rml::Element* e = menu_element(menu->backend->menu, id);
    // The marker keeps a missing element apart from an empty one, so a comparison with "" fails
    // for a wrong id.
    return e ? e->GetInnerRML() : "(missing)";
}

Rml::Element* menu_fixture::overlay_element(const char* id) const { return menu_element(menu->backend->overlay, id); }

std::string menu_fixture::overlay_markup(const char* id) const {
    Rml::Element* e = overlay_element(id);
    return e ? e->GetInnerRML() : "(missing)";
}

menu_item action_row(const std::string& label, int* runs) {
    menu_item row;
    row.label = label;
    // The row holds only the pointer, so the counter must outlive each copy of the row.
    row.activate = [runs] { ++*runs; };
    return row;
}

menu_item choice_row(const std::string& label, int* index, int count) {
    menu_item row;
    row.label = label;
    row.value = [index] { return "choice " + std::to_string(*index); };
    row.change = [index, count](int delta) {
        const int next = *index + delta;
        // A step out of range is dropped whole, not clamped: with count 3 and index 1, a delta of
        // 2 gives 3 and the index stays 1.
        if (next >= 0 && next < count) *index = next;
    };
    return row;
}

menu_item info_row(const std::string& label) {
    menu_item row;
    row.label = label;
    row.info = true;
    return row;
}

menu_page page_of(const std::string& title, std::initializer_list<const char*> labels) {
    menu_page page;
    page.title = title;
    page.help = title + " help";
    for (const char* label : labels) {
        menu_item row;
        row.info = label[0] == '#';
        // Skips the marker: "#Info" becomes an info row labelled "Info". An empty label is an
        // ordinary row.
        row.label = row.info ? label + 1 : label;
        page.items.push_back(row);
    }
    return page;
}

SDL_Event key_down(SDL_Scancode code, bool repeat) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.scancode = code;
    e.key.down = true;
    e.key.repeat = repeat;
    return e;
}

SDL_Event key_up(SDL_Scancode code) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_UP;
    e.key.scancode = code;
    return e;
}

SDL_Event pad_button(SDL_GamepadButton button, bool down) {
    SDL_Event e{};
    // The type and the down field come from the same flag, so they can't disagree.
    e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
    e.gbutton.button = static_cast<Uint8>(button);
    e.gbutton.down = down;
    return e;
}

SDL_Event pad_axis(SDL_GamepadAxis axis, int16_t value) {
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    e.gaxis.axis = static_cast<Uint8>(axis);
    e.gaxis.value = value;
    return e;
}

SDL_Event wheel(float y) {
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_WHEEL;
    e.wheel.y = y;
    return e;
}

SDL_Event mouse_button(Uint8 button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
    e.button.button = button;
    e.button.down = down;
    return e;
}

SDL_Event mouse_motion(float x, float y) {
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

} // namespace menu_test
