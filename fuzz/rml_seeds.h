#pragma once
// Seed inputs of both markup fuzz targets: the menu's own rows and replay bar,
// a broken row, and markup with a style sheet.
#include "fuzz/fuzz_target.h"
#include "tests/rml/menu_rows.h"

#include <string>
#include <vector>

namespace fuzz {

inline std::vector<input> markup_seeds() {
    const auto bytes_of = [](const std::string& text) { return input(text.begin(), text.end()); };
    return {
        bytes_of(rml_test::menu_rows_markup(3)),
        bytes_of(rml_test::replay_bar_markup),
        bytes_of("<div class=\"row info error\"><span class=\"label\">Key &amp; &#x263A; \xff\xfe broken</span>"
                 "</div><div id=\"r1\" class=\"row heading\""),
        bytes_of("<style>#rows { max-height: 10%; overflow-y: auto } .x > .y, a:hover { width: 50%; left: -3em; "
                 "color: rgba(1,2,3) }</style><div class=\"x\"><p class=\"y\">a<br>b</p></div>"
                 "<div style=\"position:absolute; bottom: 5dp; width: 200%\">z</div>"),
    };
}

} // namespace fuzz
