#pragma once
// A tall menu page as the menu writes it: 30 rows of every row class, values
// with and without arrows, an error row and texts that need escaping; and the
// replay bar's markup. Shared by the picture tests and the benchmarks.
#include "lib/rml/markup.h"

#include <string>

namespace rml_test {

struct row_spec {
    const char* label;
    const char* value = nullptr;  // nullptr: no value column
    const char* classes = "";     // " info", " heading", " sub", " separated"
    bool arrows = false;          // the row can step its value
    const char* error = nullptr;
};

// The rows of the tall page: every row class, an error row, values with and
// without arrows, text that needs escaping.
inline const row_spec tall_page[30] = {
    {"Picture", nullptr, " info heading"},
    {"Window size", "1366 x 768", "", true},
    {"Scale", "2x", "", true},
    {"Frame rate", "60 / 120 fps", "", true},
    {"Edge smoothing", "On", " sub", true},
    {"Sky art", "Replacement", " sub", true},
    {"3D renderer", "GPU (Vulkan)", "", true},
    {"Sound", nullptr, " info heading separated"},
    {"Music volume", "80%", "", true},
    {"Effects volume", "100%", "", true},
    {"Output", "Default device", " info"},
    {"Controls", nullptr, " info heading separated"},
    {"Steering", "Left stick", "", true},
    {"Accelerate", "Right trigger", "", true},
    {"Brake", "Left trigger", "", true},
    {"Shift up", "Key W", "", true, "Key W is also bound to Player 2 & View"},
    {"Shift down", "Key S", "", true},
    {"View 1 < 2 > 3", "Key 1", "", true},
    {"Coin", "Key 5", "", false},
    {"Start", "Key Enter", "", false},
    {"Game", nullptr, " info heading separated"},
    {"Difficulty", "Normal", "", true},
    {"Laps", "3", "", true},
    {"Rival cars", "Off", " sub", true},
    {"Replays", "After each race", "", true},
    {"Save settings", nullptr, ""},
    {"Reset to defaults", nullptr, ""},
    {"Service menu", nullptr, " separated"},
    {"Back", nullptr, ""},
    {"Quit", nullptr, " separated"},
};

inline std::string menu_rows_markup(int selected) {
    std::string out;
    for (int n = 0; n < 30; ++n) {
        const row_spec& r = tall_page[n];
        out += "<div class=\"row";
        out += r.classes;
        if (r.value) out += " with-value";
        if (n == selected) out += " selected";
        out += "\" id=\"r" + std::to_string(n) + "\"><span class=\"label\">" + Rml::escape_markup(r.label) + "</span>";
        if (r.value) {
            out += "<span class=\"value\">";
            if (r.arrows) out += "<span class=\"arrow back\">&lt;&nbsp;&nbsp;</span>";
            out += Rml::escape_markup(r.value);
            if (r.arrows) out += "<span class=\"arrow\">&nbsp;&nbsp;&gt;</span>";
            out += "</span>";
        }
        out += "</div>";
        if (r.error) out += "<div class=\"row info error\"><span class=\"label\">" + Rml::escape_markup(r.error) + "</span></div>";
    }
    return out;
}

inline const std::string replay_bar_markup =
    "<div id=\"replay-elapsed\"></div><div id=\"replay-track\"><div id=\"replay-fill\"></div>"
    "<div id=\"replay-marker\"></div></div><div id=\"replay-duration\"></div>";

} // namespace rml_test
