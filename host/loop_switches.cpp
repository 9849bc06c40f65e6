/*
 * Turns text, mostly from environment variables, into plain values for the loop. The parsers take
 * a text pointer that may be null, as getenv returns for an unset variable, and from_environment
 * puts their results together. The pass arithmetic in menu_key_due and test_load_ns keeps no
 * state: the answer depends on the arguments alone.
 */
#include "host/loop_switches.h"

#include "common/log.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_scancode.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One "pass:word" item at `item`: false when it doesn't scan; `whole` tells
// whether the item ends at its word (a comma or the end of the text follows)
// rather than past a cut one. `next` is the following item, or null.
bool scan_timed_event(const char* item, timed_event& out, bool& whole, const char*& next) {
    long pass = 0;
    char word[32] = {};
    int used = 0;
    // %n stores how many characters were read, and only once the word has matched; it doesn't add
    // to the count of 2. The word needs at least one character, so "5:" fails.
    const bool scanned = std::sscanf(item, "%ld:%31[^,]%n", &pass, word, &used) == 2;
    const char* comma = std::strchr(item, ',');
    next = comma ? comma + 1 : nullptr;
    if (!scanned) return false;
    // With a word of 40 characters the scan stops after 31, so item[used] is the 32nd character
    // and `whole` is false.
    whole = item[used] == ',' || item[used] == '\0';
    out = {pass, word};
    return true;
}

} // namespace

std::vector<timed_event> parse_timed_events(const char* text) {
    std::vector<timed_event> events;
    for (const char* item = text; item && *item;) {
        timed_event e;
        bool whole = false;
        // `item` goes in by value and comes back through `next`, so the loop moves on even when
        // the item doesn't scan.
        if (scan_timed_event(item, e, whole, item)) events.push_back(std::move(e));
    }
    return events;
}

std::optional<std::vector<timed_event>> parse_timeline(const char* text) {
    std::vector<timed_event> events;
    if (!text || !*text) return events;
    // Unlike parse_timed_events, this goes on at an empty item: the text after the comma in
    // "5:up," fails to scan and the whole list is refused.
    for (const char* item = text; item;) {
        timed_event e;
        bool whole = false;
        if (!scan_timed_event(item, e, whole, item) || !whole) return std::nullopt;
        events.push_back(std::move(e));
    }
    return events;
}

std::optional<double> read_rate_switch(const char* name, const char* text) {
    if (!text) return std::nullopt;
    char* end = nullptr;
    // strtod stops at the first character it can't use, so "60fps" reads as 60; `end` equals
    // `text` only when there is no number at all.
    const double value = std::strtod(text, &end);
    // A rate so small that its period overflows the nanosecond clock is no
    // rate either.
    if (end == text || !std::isfinite(value) || value <= 0 || 1e9 / value > 1e15) {
        m1::log_line("%s=%s is not a positive number of passes a second: ignored\n", name, text);
        return std::nullopt;
    }
    return value;
}

// "up,,enter" gives "up", "" and "enter", and a trailing comma adds one last empty name.
std::vector<std::string> split_menu_keys(const char* text) {
    std::vector<std::string> keys;
    if (!text || !*text) return keys;
    for (const char* item = text;;) {
        const char* comma = std::strchr(item, ',');
        keys.emplace_back(item, comma ? static_cast<std::size_t>(comma - item) : std::strlen(item));
        if (!comma) break;
        item = comma + 1;
    }
    return keys;
}

// The short names are compared exactly, lower case only, before SDL is asked; "esc" and "enter"
// need this, as SDL calls those keys Escape and Return.
int menu_key_scancode(const std::string& name) {
    static constexpr struct {
        const char* name;
        int scancode;
    } own[] = {{"esc", SDL_SCANCODE_ESCAPE}, {"up", SDL_SCANCODE_UP},       {"down", SDL_SCANCODE_DOWN},
               {"left", SDL_SCANCODE_LEFT},  {"right", SDL_SCANCODE_RIGHT}, {"enter", SDL_SCANCODE_RETURN}};
    if (name.empty()) return 0;
    for (const auto& k : own)
        if (name == k.name) return k.scancode;
    return SDL_GetScancodeFromName(name.c_str());
}

long menu_key_due(uint64_t completed, std::size_t keys) {
    // The test against 29 comes first because the subtraction is unsigned and would wrap. Counts
    // of 29, 35 and 41 give indexes 0, 1 and 2; with three keys, 47 gives -1.
    if (completed < 29 || (completed - 29) % 6 != 0) return -1;
    const uint64_t k = (completed - 29) / 6;
    return k < keys ? static_cast<long>(k) : -1;
}

test_load read_test_load(const char* text) {
    test_load load;
    if (!text) return load;
    double ms = 0, seconds = 0;
    if (std::sscanf(text, "%lf:%lf", &ms, &seconds) != 2 || !std::isfinite(ms) || !std::isfinite(seconds) || ms < 0 ||
        seconds < 0) {
        m1::log_line("M1_TEST_LOAD=%s is not two numbers, milliseconds and seconds, of zero or more: ignored\n", text);
        return load;
    }
    return {ms, seconds};
}

int64_t test_load_ns(const test_load& load, int frames, int scale, int64_t since_first_pass_ns) {
    if (!load.on() || frames <= 0 || static_cast<double>(since_first_pass_ns) >= load.seconds * 1e9) return 0;
    // The product is a double from its first factor on, so scale * scale can't overflow an int.
    // Two frames at 3 ms and scale 3 give 6,000,000 ns; scale 6 gives four times that.
    return static_cast<int64_t>(frames * load.ms * 1e6 * scale * scale / 9.0);
}

loop_switches loop_switches::from_environment() {
    loop_switches s;
    // Only presence counts: a variable set to "0" or to nothing still turns its switch on.
    auto set = [](const char* name) { return std::getenv(name) != nullptr; };
    s.hidden = set("M1_HIDDEN");
    if (const char* text = std::getenv("M1_QUIT_AFTER")) s.quit_after = std::atol(text);
    if (const char* text = std::getenv("M1_SHOT_AT")) s.shot_at = std::atol(text);
    if (const char* text = std::getenv("M1_TRACE")) s.trace_path = text;
    s.events_at = parse_timed_events(std::getenv("M1_EVENTS_AT"));
    // A rejected rate ends up like an unset one: 0 here, 120 for the hidden run.
    s.step_hz = read_rate_switch("M1_STEP_HZ", std::getenv("M1_STEP_HZ")).value_or(0);
    s.hidden_hz = read_rate_switch("M1_HZ", std::getenv("M1_HZ")).value_or(120);
    s.no_game_thread = set("M1_NO_GAME_THREAD");
    s.no_early_frame = set("M1_NO_EARLY_FRAME");
    s.no_even_pace = set("M1_NO_EVEN_PACE");
    s.menu_keys = split_menu_keys(std::getenv("M1_MENU_KEYS"));
    s.load = read_test_load(std::getenv("M1_TEST_LOAD"));
    s.perf = set("M1_PERF");
    if (const char* text = std::getenv("M1_CAPTURE")) s.capture = text;
    s.read_fps = set("M1_READ_FPS");
    return s;
}
