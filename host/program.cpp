/*
 * Gives the rest of the program its one game host, the names that follow from that host's ROM set,
 * and message boxes that a hidden run turns into log lines.
 */
#include "host/program.h"

#include "common/log.h"
#include "game/registry.h"
#include "startup/romset.h"

#include <SDL3/SDL_error.h>

#include <cstdlib>
#include <memory>

bool pc_play_style = true;

// The host is made on the first call and lives until the program exits; later calls return the
// same one.
game_host& game_host_instance() {
    static const std::unique_ptr<game_host> host = make_game_host();
    return *host;
}

game::id current_game_id() { return game_host_instance().romset().name; }

const char* game_display_title() { return game::get(current_game_id())->title.data(); }

const char* window_title() { return current_game_id() == "vr" ? "Virtua Racing Tarnwick" : game_display_title(); }

std::string app_display_name() {
    if (current_game_id() == "vr") return window_title();
    return std::string(game_display_title()) + " Mirvex";
}

bool hidden_run() {
    static const bool hidden = std::getenv("M1_HIDDEN") != nullptr;
    return hidden;
}

void show_message_box(SDL_MessageBoxFlags flags, const char* title, const std::string& text) {
    if (hidden_run()) {
        m1::log_line("(hidden: no dialog) %s\n", text.c_str());
        m1::tell_terminal(text.c_str());
        return;
    }
    // When SDL can't show the box, the text still reaches the terminal.
    if (!SDL_ShowSimpleMessageBox(flags, title, text.c_str(), nullptr)) m1::tell_terminal(text.c_str());
}

void show_fatal_message(const std::string& text) {
    // SDL's error is read first, before another SDL call can replace it.
    const std::string full = text + ": " + SDL_GetError();
    m1::log_line("%s\n", full.c_str());
    show_message_box(SDL_MESSAGEBOX_ERROR, game_display_title(), full);
}

std::string cpu_stop_text(const std::string& message) {
    return message +
           "\n\nThe set's program stopped on an instruction the emulator can't run, so the set may be damaged or "
           "not the game it claims to be.";
}
