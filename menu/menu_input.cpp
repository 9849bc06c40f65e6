// Menu input: keys, the mouse wheel and right button, gamepad buttons and the
// left stick mapped to the row actions; pointer movement and the left button
// to the document, whose hover and click come back through menu_listener;
// and, while a capture runs, the events a binding can be made of to its handler.
#include "menu/game_menu.h"
#include "menu/menu_backend.h"

#include <cstdlib>

namespace {

// Readings from -16000 to 16000 count as centred: 16000 gives 0, 16001 gives 1. A stick resting
// slightly off centre therefore does nothing.
int stick_direction(int16_t value) { return value < -16000 ? -1 : value > 16000 ? 1 : 0; }

} // namespace

// Needs a set capture_handler, since calling an empty std::function throws; handle_event tests for
// that first.
void game_menu::hand_to_capture(SDL_Event const& event) {
    // A copy: the handler may replace the page or start another capture.
    auto handler = capture_handler;
    // False means the handler isn't done: the capture stays in place and later events still reach
    // it.
    if (!handler(event)) return;
    stop_text_capture();
    capture_handler = nullptr;
    capture_cancel = nullptr;  // dropped, not called
    rebuild();
}

bool game_menu::handle_event(SDL_Event const& event) {
    // A closed menu takes nothing. False leaves an event to the caller, true marks it as consumed.
    if (!is_open) return false;
    if (capture_handler) {
        switch (event.type) {
        case SDL_EVENT_KEY_DOWN:
            // Repeats are swallowed for a binding, so a key still held down from before the
            // capture isn't taken through them. Text entry lets them through, so a held key keeps
            // typing.
            if (event.key.repeat && !text_capture) return true;
            // Tested before the handler sees the key, so Escape cancels a capture of either sort
            // and can't itself be captured.
            if (event.key.scancode == SDL_SCANCODE_ESCAPE) {
                end_capture(true);
                rebuild();
                return true;
            }
            hand_to_capture(event);
            return true;
        case SDL_EVENT_TEXT_INPUT:
        case SDL_EVENT_GAMEPAD_AXIS_MOTION:
        case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
            hand_to_capture(event);
            return true;
        // Taken but not handed on. Mouse input that fell through would reach the mapping below and
        // move the selection or pop the page in mid-capture.
        case SDL_EVENT_KEY_UP:
        case SDL_EVENT_GAMEPAD_BUTTON_UP:
        case SDL_EVENT_MOUSE_MOTION:
        case SDL_EVENT_MOUSE_BUTTON_DOWN:
        case SDL_EVENT_MOUSE_BUTTON_UP:
        case SDL_EVENT_MOUSE_WHEEL:
            return true;
        default:
            return false;
        }
    }

    Rml::Context* context = backend->context;
    switch (event.type) {
    case SDL_EVENT_KEY_DOWN: {
        // Keys that activate, leave or clear act on the first press only. The arrow cases ignore
        // this flag, so holding one keeps stepping.
        const bool repeat = event.key.repeat;
        switch (event.key.scancode) {
        case SDL_SCANCODE_RETURN: case SDL_SCANCODE_SPACE: case SDL_SCANCODE_KP_ENTER:
            if (!repeat) activate();
            break;
        case SDL_SCANCODE_ESCAPE: case SDL_SCANCODE_BACKSPACE:
            if (!repeat) pop();
            break;
        case SDL_SCANCODE_DELETE:
            if (!repeat) clear();
            break;
        case SDL_SCANCODE_RIGHT: change(+1); break;
        case SDL_SCANCODE_LEFT: change(-1); break;
        case SDL_SCANCODE_DOWN: move(+1); break;
        case SDL_SCANCODE_UP: move(-1); break;
        default: break;
        }
        // True for unmapped keys too, so no key press gets past an open menu.
        return true;
    }
    case SDL_EVENT_KEY_UP:
        return true;
    case SDL_EVENT_MOUSE_MOTION: {
        // SDL reports the pointer in window coordinates, while render() sizes the context in
        // output pixels: at a density of 2 the point 100,50 becomes 200,100.
        const float d = backend->window ? SDL_GetWindowPixelDensity(backend->window) : 1.0f;
        if (context) context->ProcessMouseMove(static_cast<int>(event.motion.x * d), static_cast<int>(event.motion.y * d), 0);
        return true;
    }
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
        // The left button is passed on without a position; it acts where the last ProcessMouseMove
        // put the pointer.
        if (event.button.button == SDL_BUTTON_RIGHT) pop();
        else if (event.button.button == SDL_BUTTON_LEFT && context) context->ProcessMouseButtonDown(0, 0);
        return true;
    case SDL_EVENT_MOUSE_BUTTON_UP:
        if (event.button.button == SDL_BUTTON_LEFT && context) context->ProcessMouseButtonUp(0, 0);
        return true;
    case SDL_EVENT_MOUSE_WHEEL:
        if (event.wheel.y > 0) move(-1);
        else if (event.wheel.y < 0) move(+1);
        return true;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
        const int direction = stick_direction(event.gaxis.value);
        if (event.gaxis.axis == SDL_GAMEPAD_AXIS_LEFTX) {
            // One push steps once: 20000 gives +1 and acts, 30000 is still +1 and does nothing.
            // The stick must return to 0 or cross to the other side before it acts again.
            const bool act = direction != 0 && direction != stick_x;
            stick_x = direction;
            if (act) change(direction);
        } else if (event.gaxis.axis == SDL_GAMEPAD_AXIS_LEFTY) {
            const bool act = direction != 0 && direction != stick_y;
            // Stored even when nothing acts, because the return to 0 is what arms the next push.
            // Positive Y is down in SDL, which matches move(+1).
            stick_y = direction;
            if (act) move(direction);
        }
        return true;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        switch (event.gbutton.button) {
        case SDL_GAMEPAD_BUTTON_SOUTH: activate(); break;
        case SDL_GAMEPAD_BUTTON_EAST: pop(); break;
        case SDL_GAMEPAD_BUTTON_NORTH: clear(); break;
        // These close the menu from whatever page is on top, where East only pops one.
        case SDL_GAMEPAD_BUTTON_BACK: case SDL_GAMEPAD_BUTTON_GUIDE: case SDL_GAMEPAD_BUTTON_START:
        case SDL_GAMEPAD_BUTTON_TOUCHPAD:
            close();
            break;
        case SDL_GAMEPAD_BUTTON_DPAD_UP: move(-1); break;
        case SDL_GAMEPAD_BUTTON_DPAD_DOWN: move(+1); break;
        case SDL_GAMEPAD_BUTTON_DPAD_LEFT: change(-1); break;
        case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: change(+1); break;
        default: break;
        }
        return true;
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
        return true;
    default:
        return false;
    }
}

void menu_listener::ProcessEvent(Rml::Event& event) {
    if (!menu) return;
    // The event may start at an element nested in a row, so the loop climbs to the row itself. The
    // target is kept because its "back" class gives a click its direction.
    Rml::Element* target = event.GetTargetElement();
    Rml::Element* row = target;
    while (row && !row->IsClassSet("row")) row = row->GetParentNode();
    if (!row || row->IsClassSet("info")) return;
    const std::string& id = row->GetId();
    if (id.size() < 2) return;
    char* end = nullptr;
    // The id is one character and then the row's index: "r12" gives 12, while "panel" stops at a
    // letter and is rejected. The range is checked while the value is still a long, before it is
    // narrowed to int.
    const long parsed = std::strtol(id.c_str() + 1, &end, 10);
    if (*end != '\0' || parsed < 0 || parsed > 1 << 20) return;
    const int index = static_cast<int>(parsed);
    // Hover and click both select; only a click goes on to run the row.
    menu->select(index);
    if (event.GetType() != "click") return;
    // A stale index (rows rebuilt since) leaves the selection elsewhere: nothing to run.
    if (menu->pages.empty() || index != menu->selected || index >= static_cast<int>(menu->pages.back().items.size()))
        return;
    const menu_item& item = menu->pages.back().items[static_cast<size_t>(index)];
    // A row with both callbacks is activated, not stepped.
    if (item.activate) menu->activate();
    else if (item.change) menu->click_change(target->IsClassSet("back") ? -1 : +1);
}
