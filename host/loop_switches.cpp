#include "host/loop_switches.h"

#include "common/log.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::vector<timed_event> parse_timed_events(const char* text) {
    std::vector<timed_event> events;
    for (const char* item = text; item && *item;) {
        long pass = 0;
        char word[32] = {};
        if (std::sscanf(item, "%ld:%31[^,]", &pass, word) == 2) events.push_back({pass, word});
        const char* comma = std::strchr(item, ',');
        item = comma ? comma + 1 : nullptr;
    }
    return events;
}

std::optional<double> read_rate_switch(const char* name, const char* text) {
    if (!text) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // A rate so small that its period overflows the nanosecond clock is no
    // rate either.
    if (end == text || !std::isfinite(value) || value <= 0 || 1e9 / value > 1e15) {
        m1::log_line("%s=%s is not a positive number of passes a second: ignored\n", name, text);
        return std::nullopt;
    }
    return value;
}

loop_switches loop_switches::from_environment() {
    loop_switches s;
    auto set = [](const char* name) { return std::getenv(name) != nullptr; };
    s.hidden = set("M1_HIDDEN");
    if (const char* text = std::getenv("M1_QUIT_AFTER")) s.quit_after = std::atol(text);
    if (const char* text = std::getenv("M1_SHOT_AT")) s.shot_at = std::atol(text);
    if (const char* text = std::getenv("M1_TRACE")) s.trace_path = text;
    s.events_at = parse_timed_events(std::getenv("M1_EVENTS_AT"));
    s.step_hz = read_rate_switch("M1_STEP_HZ", std::getenv("M1_STEP_HZ")).value_or(0);
    s.hidden_hz = read_rate_switch("M1_HZ", std::getenv("M1_HZ")).value_or(120);
    s.no_game_thread = set("M1_NO_GAME_THREAD");
    s.no_early_frame = set("M1_NO_EARLY_FRAME");
    s.no_even_pace = set("M1_NO_EVEN_PACE");
    return s;
}
