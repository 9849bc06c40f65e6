#pragma once
// Style sheets and computed style: the subset of properties the menus' look
// is written in. Selectors are type, ".class", "#id", their compounds, and
// descendant ("a b") and child ("a > b") combinators; a later rule of equal
// specificity wins. Unknown properties and unsupported selectors are skipped.
#include "lib/rml/types.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Rml {

class Element;

enum class property_id : uint8_t {
    display, visibility, position, left, top, right, bottom, width, height, min_height, max_height,
    margin_top, margin_right, margin_bottom, margin_left,
    padding_top, padding_right, padding_bottom, padding_left,
    border_top_width, border_right_width, border_bottom_width, border_left_width, border_color,
    color, background_color, font_family, font_size, font_weight, font_style, text_align, line_height,
    overflow_y, white_space,
    count
};

enum class unit : uint8_t { none, keyword, number, px, dp, em, percent, colour, string };

// One parsed value: a length (number + unit), a keyword or string, or a colour.
struct property_value {
    unit kind = unit::none;
    float number = 0;
    Colourb colour;
    std::string text;
};

struct declaration {
    property_id id;
    property_value value;
};

// Parses "name: value; ..." (shorthands expanded); unknown names are dropped.
std::vector<declaration> parse_declarations(std::string_view text);
// One property by name, as set from code; false for an unknown name or value.
bool parse_property(std::string_view name, std::string_view value, std::vector<declaration>& out);

struct compound_selector {
    std::string tag;  // empty = any
    std::string id;
    std::vector<std::string> classes;
    bool child_of_previous = false;  // joined to the compound before it by ">"
};

struct style_rule {
    std::vector<compound_selector> selector;  // outermost first
    uint32_t specificity = 0;
    uint32_t order = 0;
    std::vector<declaration> declarations;
};

struct style_sheet {
    std::vector<style_rule> rules;
    void append(std::string_view text);  // rules keep the order they arrive in
};

bool selector_matches(const std::vector<compound_selector>& selector, const Element& element);

enum class display_kind : uint8_t { block, inline_, none };
enum class position_kind : uint8_t { static_, relative, absolute };
enum class text_align_kind : uint8_t { left, center, right };

// A length after dp and em are resolved: pixels, a percentage or auto.
struct length {
    enum kind_t : uint8_t { automatic, pixels, percent } kind = automatic;
    float value = 0;
    bool is_auto() const { return kind == automatic; }
    float resolve(float base, float fallback = 0) const {
        return kind == pixels ? value : kind == percent ? base * value / 100.0f : fallback;
    }
};

struct computed_style {
    display_kind display = display_kind::inline_;
    bool visible = true;
    position_kind position = position_kind::static_;
    length left, top, right, bottom, width, height, min_height, max_height;
    std::array<length, 4> margin{};   // top, right, bottom, left
    std::array<length, 4> padding{};
    std::array<float, 4> border{};    // pixels
    Colourb border_colour;
    Colourb colour{255, 255, 255, 255};
    Colourb background;
    std::string font_family;
    float font_size = 16;
    int font_weight = 400;
    bool italic = false;
    text_align_kind text_align = text_align_kind::left;
    float line_height = 0;  // pixels
    bool scrolls = false;   // overflow-y: auto or scroll
    bool nowrap = false;
};

// The style of an element from its matching rules, inline and local
// declarations, inheriting from the parent's computed style.
computed_style compute_style(const Element& element, const computed_style* parent,
                             const std::vector<const style_sheet*>& sheets, float dp_ratio);

} // namespace Rml
