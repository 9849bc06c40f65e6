/*
 * Turns style sheet text into rules and works out the final style of one element.
 * style_sheet::append strips comments, cuts the text into blocks and hands the heads to
 * parse_selector and the bodies to parse_declarations, which goes through parse_property and
 * parse_value to typed values. compute_style then matches the stored rules against an element,
 * picks at most one value per property and resolves it with the parent's style and the dp ratio. A
 * parent has to be computed before its children, because inherited values and em font sizes come
 * from its result. Parsers report bad input by returning false, and the loops over declarations
 * and selectors skip that item and go on.
 */
#include "lib/rml/style.h"

#include "lib/rml/element.h"
#include "lib/rml/markup.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace Rml {

namespace {

struct property_name {
    std::string_view name;
    property_id id;
};

// Names are in lower case because parse_property lowers the name before the search. A name found
// neither here nor among the shorthands below, such as a plain border, is dropped; background is
// the exception, which parse_property maps itself.
constexpr property_name property_names[] = {
    {"display", property_id::display}, {"visibility", property_id::visibility},
    {"position", property_id::position}, {"left", property_id::left}, {"top", property_id::top},
    {"right", property_id::right}, {"bottom", property_id::bottom}, {"width", property_id::width},
    {"height", property_id::height}, {"min-height", property_id::min_height},
    {"max-height", property_id::max_height}, {"margin-top", property_id::margin_top},
    {"margin-right", property_id::margin_right}, {"margin-bottom", property_id::margin_bottom},
    {"margin-left", property_id::margin_left}, {"padding-top", property_id::padding_top},
    {"padding-right", property_id::padding_right}, {"padding-bottom", property_id::padding_bottom},
    {"padding-left", property_id::padding_left}, {"border-top-width", property_id::border_top_width},
    {"border-right-width", property_id::border_right_width},
    {"border-bottom-width", property_id::border_bottom_width},
    {"border-left-width", property_id::border_left_width}, {"border-color", property_id::border_color},
    {"color", property_id::color}, {"background-color", property_id::background_color},
    {"font-family", property_id::font_family}, {"font-size", property_id::font_size},
    {"font-weight", property_id::font_weight}, {"font-style", property_id::font_style},
    {"text-align", property_id::text_align}, {"line-height", property_id::line_height},
    {"overflow-y", property_id::overflow_y}, {"white-space", property_id::white_space},
};

// Shorthands whose one to four values go to top, right, bottom, left.
struct box_shorthand {
    std::string_view name;
    // The order matters: parse_property pairs index k here with column k of its pick table.
    property_id sides[4];
};

constexpr box_shorthand box_shorthands[] = {
    {"margin", {property_id::margin_top, property_id::margin_right, property_id::margin_bottom, property_id::margin_left}},
    {"padding", {property_id::padding_top, property_id::padding_right, property_id::padding_bottom, property_id::padding_left}},
    {"border-width", {property_id::border_top_width, property_id::border_right_width, property_id::border_bottom_width,
                      property_id::border_left_width}},
};

struct named_colour {
    std::string_view name;
    Colourb colour;
};

constexpr named_colour named_colours[] = {
    {"transparent", {0, 0, 0, 0}}, {"black", {0, 0, 0, 255}}, {"white", {255, 255, 255, 255}},
    {"red", {255, 0, 0, 255}}, {"green", {0, 128, 0, 255}}, {"blue", {0, 0, 255, 255}},
    {"yellow", {255, 255, 0, 255}}, {"grey", {128, 128, 128, 255}}, {"gray", {128, 128, 128, 255}},
};

// Returns a view into the same characters, so the text behind s has to outlive the result. The
// casts to unsigned char are needed because isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Splits at white space outside parentheses, so "rgb(1, 2, 3) 4dp" gives two parts. The parts are
// views into s; empty or blank text gives an empty list.
std::vector<std::string_view> split_spaces(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        const size_t start = i;
        int depth = 0;
        while (i < s.size() && (depth > 0 || !std::isspace(static_cast<unsigned char>(s[i])))) {
            if (s[i] == '(') ++depth;
            if (s[i] == ')') --depth;
            ++i;
        }
        // White space at the end of s leads to a last, empty part, which is left out.
        if (i > start) parts.push_back(s.substr(start, i - start));
    }
    return parts;
}

// Reads the number at the front of s and reports in used how many characters of s it took, so that
// the caller finds the unit behind it: for "12dp" out is 12 and used is 2. Only the first 32
// characters are looked at.
bool parse_number(std::string_view s, float& out, size_t& used) {
    // from_chars takes no leading "+" and no bare ".5": adjust a copy and
    // count the adjustment back out of the length used.
    std::string buffer(s.substr(0, std::min<size_t>(s.size(), 32)));
    int shift = 0;
    if (!buffer.empty() && buffer[0] == '+') { buffer.erase(0, 1); shift = -1; }
    if (!buffer.empty() && buffer[0] == '.') { buffer.insert(0, "0"); ++shift; }
    else if (buffer.size() > 1 && buffer[0] == '-' && buffer[1] == '.') { buffer.insert(1, "0"); ++shift; }
    const auto result = std::from_chars(buffer.data(), buffer.data() + buffer.size(), out);
    // from_chars also accepts "inf" and "nan"; the isfinite test turns those away so that they
    // can't become a length.
    if (result.ec != std::errc() || !std::isfinite(out)) return false;
    // shift is the number of characters added to the copy minus those removed. "-.5em" is read as
    // "-0.5em": four characters used, shift 1, so 3 in s. "+5" loses its sign: one used, shift -1,
    // so 2 in s.
    used = static_cast<size_t>(static_cast<int>(result.ptr - buffer.data()) - shift);
    return true;
}

// Gives 0 to 15 for a hex digit in either case and -1 for any other character.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Accepts a colour name, "#" with 3, 4, 6 or 8 hex digits, or rgb() and rgba() with numbers
// between commas. out is written only on success, so a failed parse leaves the caller's colour as
// it was.
bool parse_colour(std::string_view s, Colourb& out) {
    const std::string v = lower(trim(s));
    for (const auto& named : named_colours)
        if (v == named.name) { out = named.colour; return true; }
    if (!v.empty() && v[0] == '#') {
        const std::string_view digits = std::string_view(v).substr(1);
        // Checked up front because pair and single below use the result of hex_digit without
        // looking for -1.
        for (char c : digits)
            if (hex_digit(c) < 0) return false;
        const auto pair = [&](size_t at) { return static_cast<uint8_t>(hex_digit(digits[at]) * 16 + hex_digit(digits[at + 1])); };
        // A single digit is doubled, which is the same as 17 times its value: in "#f80" the 8
        // becomes 0x88, or 136.
        const auto single = [&](size_t at) { return static_cast<uint8_t>(hex_digit(digits[at]) * 17); };
        if (digits.size() == 3 || digits.size() == 4) {
            out = {single(0), single(1), single(2), digits.size() == 4 ? single(3) : uint8_t{255}};
            return true;
        }
        if (digits.size() == 6 || digits.size() == 8) {
            out = {pair(0), pair(2), pair(4), digits.size() == 8 ? pair(6) : uint8_t{255}};
            return true;
        }
        return false;
    }
    const bool rgba = v.rfind("rgba(", 0) == 0;
    if (!rgba && v.rfind("rgb(", 0) != 0) return false;
    const size_t open = v.find('(');
    const size_t close = v.find(')', open);
    if (close == std::string::npos) return false;
    std::string_view args = std::string_view(v).substr(open + 1, close - open - 1);
    // Alpha starts at 255, so three numbers give an opaque colour; fewer than three are refused
    // below. rgb() and rgba() take the same path, and a fourth number is the alpha in both.
    float parts[4] = {0, 0, 0, 255};
    int count = 0;
    while (!args.empty() && count < 4) {
        const size_t comma = args.find(',');
        const std::string_view part = trim(args.substr(0, comma));
        size_t used = 0;
        if (!parse_number(part, parts[count], used)) return false;
        ++count;
        if (comma == std::string_view::npos) break;
        args.remove_prefix(comma + 1);
    }
    if (count < 3) return false;
    // Rounds first and then limits to the range of a byte: 127.6 gives 128 and 300 gives 255.
    const auto clamp = [](float f) { return static_cast<uint8_t>(std::clamp(std::lround(f), 0L, 255L)); };
    // RCSS alpha is 0-255 like the channels.
    out = {clamp(parts[0]), clamp(parts[1]), clamp(parts[2]), clamp(parts[3])};
    return true;
}

// Splits a length into its number and unit. The unit is kept as written, because the font size and
// dp ratio needed to resolve it are known only in compute_style.
bool parse_length(std::string_view s, property_value& out) {
    s = trim(s);
    float number = 0;
    size_t used = 0;
    if (!parse_number(s, number, used)) return false;
    const std::string suffix = lower(s.substr(used));
    out.number = number;
    // A bare 0 counts as pixels, so "margin: 0" gets through parse_value, which refuses other
    // numbers without a unit, such as "margin: 5".
    if (suffix.empty()) out.kind = number == 0 ? unit::px : unit::number;
    else if (suffix == "px") out.kind = unit::px;
    else if (suffix == "dp") out.kind = unit::dp;
    else if (suffix == "em") out.kind = unit::em;
    else if (suffix == "%") out.kind = unit::percent;
    else return false;
    return true;
}

// Reads one value by the syntax of its property. Keywords are stored in lower case without a check
// against a list; compute_style maps an unknown one to a default. When the result is false, out
// may be partly filled and has to be discarded.
bool parse_value(property_id id, std::string_view raw, property_value& out) {
    const std::string_view s = trim(raw);
    if (s.empty()) return false;
    switch (id) {
    case property_id::color:
    case property_id::background_color:
    case property_id::border_color:
        out.kind = unit::colour;
        return parse_colour(s, out.colour);
    // Only the first family of a list is kept, without its quotes and in lower case: "Open Sans",
    // serif becomes open sans.
    case property_id::font_family: {
        std::string family(s);
        const size_t comma = family.find(',');
        if (comma != std::string::npos) family.resize(comma);
        family = std::string(trim(family));
        if (family.size() >= 2 && (family.front() == '"' || family.front() == '\'')) family = family.substr(1, family.size() - 2);
        out.kind = unit::string;
        out.text = lower(family);
        return true;
    }
    case property_id::font_weight: {
        const std::string v = lower(s);
        if (v == "normal") { out.kind = unit::number; out.number = 400; return true; }
        if (v == "bold") { out.kind = unit::number; out.number = 700; return true; }
        size_t used = 0;
        // The whole text has to be a number: "600" passes, "600px" doesn't.
        if (!parse_number(s, out.number, used) || used != s.size()) return false;
        out.kind = unit::number;
        return true;
    }
    case property_id::display:
    case property_id::visibility:
    case property_id::position:
    case property_id::font_style:
    case property_id::text_align:
    case property_id::overflow_y:
    case property_id::white_space:
        out.kind = unit::keyword;
        out.text = lower(s);
        return true;
    // Unlike the lengths below, a plain number is allowed here; compute_style takes it as a
    // multiple of the font size.
    case property_id::line_height:
        return parse_length(s, out);
    default: {
        // auto and none stay keywords, which the resolver later turns into an automatic length.
        const std::string v = lower(s);
        if (v == "auto" || v == "none") { out.kind = unit::keyword; out.text = v; return true; }
        return parse_length(s, out) && out.kind != unit::number;
    }
    }
}

bool find_property(std::string_view name, property_id& id) {
    for (const auto& p : property_names)
        if (p.name == name) { id = p.id; return true; }
    return false;
}

} // namespace

// Adds to out only once the whole value has parsed, so a bad value adds nothing at all. A
// shorthand adds four declarations, any other name one.
bool parse_property(std::string_view raw_name, std::string_view value, std::vector<declaration>& out) {
    const std::string name = lower(trim(raw_name));
    for (const auto& shorthand : box_shorthands) {
        if (name != shorthand.name) continue;
        const auto parts = split_spaces(value);
        if (parts.empty() || parts.size() > 4) return false;
        property_value v[4];
        // The four sides share one syntax, so the id of the first side serves to parse each part.
        for (size_t k = 0; k < parts.size(); ++k)
            if (!parse_value(shorthand.sides[0], parts[k], v[k])) return false;
        // CSS order: one value for all; two for vertical/horizontal; three top/horizontal/bottom.
        static constexpr int pick[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
        // The row of pick is chosen by the number of parts: "1dp 2dp 3dp" uses row 2 and gives top
        // 1, right 2, bottom 3 and left 2.
        for (int side = 0; side < 4; ++side)
            out.push_back({shorthand.sides[side], v[pick[parts.size() - 1][side]]});
        return true;
    }
    property_id id;
    // Only a colour is understood for background; any other value makes parse_value fail.
    if (name == "background") id = property_id::background_color;
    else if (!find_property(name, id)) return false;
    property_value v;
    if (!parse_value(id, value, v)) return false;
    out.push_back({id, std::move(v)});
    return true;
}

std::vector<declaration> parse_declarations(std::string_view text) {
    std::vector<declaration> out;
    while (!text.empty()) {
        const size_t semi = text.find(';');
        const std::string_view item = text.substr(0, semi);
        // The first colon ends the name, so a value may hold further colons. A declaration that
        // parse_property refuses adds nothing, and the ones after it are still read.
        const size_t colon = item.find(':');
        if (colon != std::string_view::npos) parse_property(item.substr(0, colon), item.substr(colon + 1), out);
        if (semi == std::string_view::npos) break;
        text.remove_prefix(semi + 1);
    }
    return out;
}

namespace {

// One selector of a comma list; false when it uses anything unsupported.
bool parse_selector(std::string_view text, std::vector<compound_selector>& out, uint32_t& specificity) {
    uint32_t ids = 0, classes = 0, tags = 0;
    bool child_next = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
        // The mark waits for the next compound, across any white space between. A leading ">"
        // joins nothing, as out is still empty then.
        if (c == '>') { child_next = true; ++i; continue; }
        compound_selector compound;
        compound.child_of_previous = child_next && !out.empty();
        child_next = false;
        // Reads one compound, such as button.big#ok, piece by piece. Each piece either moves i
        // forward or ends the parse with false, so the loop can't stall.
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '>') {
            const char lead = text[i];
            size_t start = lead == '.' || lead == '#' ? i + 1 : i;
            size_t end = start;
            while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                         text[end] == '_' || (lead != '.' && lead != '#' && text[end] == '*')))
                ++end;
            if (end == start) return false;  // pseudo-classes, attributes and other unsupported parts
            // A lone "*" sets no tag and adds nothing to the specificity, so it leaves the
            // compound open to any element.
            const std::string name(text.substr(start, end - start));
            if (lead == '.') { compound.classes.push_back(name); ++classes; }
            else if (lead == '#') { compound.id = name; ++ids; }
            else if (name != "*") { compound.tag = lower(name); ++tags; }
            i = end;
        }
        out.push_back(std::move(compound));
    }
    // Packs the counts into one number that compares ids first, then classes, then tags: "#menu
    // .item a" gives 0x010101. The limit of 255 keeps a large count from carrying into the byte
    // above it.
    specificity = (std::min(ids, 255u) << 16) | (std::min(classes, 255u) << 8) | std::min(tags, 255u);
    return !out.empty();
}

// Each part that the compound names has to fit; an empty part asks for nothing.
bool compound_matches(const compound_selector& c, const Element& e) {
    if (!c.tag.empty() && c.tag != e.GetTagName()) return false;
    if (!c.id.empty() && c.id != e.GetId()) return false;
    for (const auto& cls : c.classes)
        if (!e.IsClassSet(cls)) return false;
    return true;
}

// Matches from right to left: the compound at index has to fit e itself, then the ones before it
// are looked for among its ancestors. index has to lie within sel, and e must not be null.
bool matches_from(const std::vector<compound_selector>& sel, size_t index, const Element* e) {
    if (!compound_matches(sel[index], *e)) return false;
    if (index == 0) return true;
    const bool direct = sel[index].child_of_previous;
    // Further ancestors are tried when a nearer one fails: for "a > b c" the nearest b may not sit
    // directly in an a while one further out does. After ">" only the direct parent counts.
    for (const Element* p = e->GetParentNode(); p; p = p->GetParentNode()) {
        if (matches_from(sel, index - 1, p)) return true;
        if (direct) return false;
    }
    return false;
}

} // namespace

// Starts at the last compound, the one that describes the element itself. The test for an empty
// selector keeps size() - 1 from wrapping round.
bool selector_matches(const std::vector<compound_selector>& selector, const Element& element) {
    return !selector.empty() && matches_from(selector, selector.size() - 1, &element);
}

// Can be called again to add more text. Growing the vector may move the rules, so pointers into it
// don't last from one call to the next.
void style_sheet::append(std::string_view text) {
    // Comments out first.
    std::string clean;
    clean.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.substr(i, 2) == "/*") {
            // A comment that is never closed runs to the end of the text.
            const size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
        } else {
            clean += text[i++];
        }
    }
    std::string_view s = clean;
    while (!s.empty()) {
        const size_t open = s.find('{');
        if (open == std::string_view::npos) break;
        const std::string_view head = trim(s.substr(0, open));
        // The body ends at the matching brace, so an at-rule's nested blocks are skipped whole.
        size_t close = open + 1;
        int depth = 1;
        while (close < s.size() && depth > 0) {
            if (s[close] == '{') ++depth;
            else if (s[close] == '}') --depth;
            ++close;
        }
        // Leaves out the closing brace if there is one; a block cut off by the end of the text
        // keeps all its characters. For "p{x}" open is 1 and close is 4, so the body is the single
        // character x.
        const std::string_view body = s.substr(open + 1, close - open - 1 - (depth == 0 ? 1 : 0));
        // Moves on before the checks below, so that continue goes to the next block instead of
        // meeting this one again.
        s.remove_prefix(close);
        if (head.empty() || head[0] == '@') continue;
        const auto decls = parse_declarations(body);
        std::string_view list = head;
        // Each selector of the list becomes a rule of its own, with its own specificity and a copy
        // of the declarations, so an unsupported one drops out without taking the others along.
        while (!list.empty()) {
            const size_t comma = list.find(',');
            style_rule rule;
            if (parse_selector(trim(list.substr(0, comma)), rule.selector, rule.specificity)) {
                rule.order = static_cast<uint32_t>(rules.size());
                rule.declarations = decls;
                rules.push_back(std::move(rule));
            }
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
}

namespace {

// Turns a parsed value into a length: px, dp and em become pixels, so "8dp" at a ratio of 2 gives
// 16. A percentage stays one, since its base isn't known here, and the remaining kinds become
// automatic.
struct resolver {
    float dp;
    float font_size;    // the element's own, for em lengths
    length operator()(const property_value& v) const {
        switch (v.kind) {
        case unit::px: return {length::pixels, v.number};
        case unit::dp: return {length::pixels, v.number * dp};
        case unit::em: return {length::pixels, v.number * font_size};
        case unit::percent: return {length::percent, v.number};
        default: return {};
        }
    }
};

} // namespace

computed_style compute_style(const Element& element, const computed_style* parent,
                             const std::vector<const style_sheet*>& sheets, float dp_ratio) {
    // Winning declaration per property: rules by specificity then order, then
    // the style attribute, then properties set from code.
    std::array<const property_value*, static_cast<size_t>(property_id::count)> chosen{};
    // matched and chosen point into the sheets and the element's declarations, so neither may
    // change while this runs.
    std::vector<const style_rule*> matched;
    for (const style_sheet* sheet : sheets)
        for (const auto& rule : sheet->rules)
            if (selector_matches(rule.selector, element)) matched.push_back(&rule);
    // The sort is stable, so rules of equal specificity stay in the order they were gathered:
    // sheet by sheet, and as written within each. The later one is applied last and wins.
    std::stable_sort(matched.begin(), matched.end(),
                     [](const style_rule* a, const style_rule* b) { return a->specificity < b->specificity; });
    // Later writes replace earlier ones, which is why the least specific rule goes first. A
    // property that nothing sets stays null.
    for (const style_rule* rule : matched)
        for (const auto& d : rule->declarations) chosen[static_cast<size_t>(d.id)] = &d.value;
    for (const auto& d : element.inline_declarations()) chosen[static_cast<size_t>(d.id)] = &d.value;
    for (const auto& d : element.local_declarations()) chosen[static_cast<size_t>(d.id)] = &d.value;

    computed_style s;
    // Only these properties are inherited. The others, among them display, the box lengths and the
    // background, start from the defaults of computed_style, so an element is inline unless a
    // declaration changes that.
    if (parent) {
        s.visible = parent->visible;
        s.colour = parent->colour;
        s.font_family = parent->font_family;
        s.font_size = parent->font_size;
        s.font_weight = parent->font_weight;
        s.italic = parent->italic;
        s.text_align = parent->text_align;
        s.line_height = parent->line_height;
        s.nowrap = parent->nowrap;
    }
    const auto get = [&](property_id id) { return chosen[static_cast<size_t>(id)]; };

    // Font size first: em lengths of every other property depend on it.
    if (const auto* v = get(property_id::font_size)) {
        // For the font size itself, em and percent refer to the parent's size, or to 16 at the
        // root: "1.5em" under a parent of 20 pixels gives 30.
        const float base = parent ? parent->font_size : 16.0f;
        if (v->kind == unit::em) s.font_size = v->number * base;
        else if (v->kind == unit::percent) s.font_size = v->number * base / 100.0f;
        else if (v->kind == unit::px) s.font_size = v->number;
        else if (v->kind == unit::dp) s.font_size = v->number * dp_ratio;
    }
    // From here on em means the element's own font size, so the resolver can be made only after
    // that size is settled.
    const resolver resolve{dp_ratio, s.font_size};
    if (!parent && s.line_height == 0) s.line_height = s.font_size * 1.2f;
    // The result is in pixels: at font size 20, "1.5" gives 30 and "120%" gives 24. With only a
    // new font size declared, the parent's ratio is kept: 24 at size 20 becomes 36 at size 30.
    if (const auto* v = get(property_id::line_height)) {
        if (v->kind == unit::number) s.line_height = v->number * s.font_size;
        else if (v->kind == unit::percent) s.line_height = v->number * s.font_size / 100.0f;
        else if (v->kind != unit::keyword) s.line_height = resolve(*v).value;
        else s.line_height = s.font_size * 1.2f;
    } else if (parent && get(property_id::font_size)) {
        // An inherited line height follows a changed font size proportionally.
        s.line_height = parent->line_height * s.font_size / std::max(parent->font_size, 1.0f);
    }

    // inline-block is treated as block, and a keyword not listed here as inline.
    if (const auto* v = get(property_id::display))
        s.display = v->text == "block" || v->text == "inline-block" ? display_kind::block
                  : v->text == "none" ? display_kind::none : display_kind::inline_;
    // This replaces the inherited value, so a child can be visible again under a hidden parent.
    if (const auto* v = get(property_id::visibility)) s.visible = v->text != "hidden";
    // fixed is handled as absolute; any other keyword means static.
    if (const auto* v = get(property_id::position))
        s.position = v->text == "relative" ? position_kind::relative
                   : v->text == "absolute" || v->text == "fixed" ? position_kind::absolute : position_kind::static_;
    const std::pair<property_id, length*> lengths[] = {
        {property_id::left, &s.left}, {property_id::top, &s.top}, {property_id::right, &s.right},
        {property_id::bottom, &s.bottom}, {property_id::width, &s.width}, {property_id::height, &s.height},
        {property_id::min_height, &s.min_height}, {property_id::max_height, &s.max_height},
        {property_id::margin_top, &s.margin[0]}, {property_id::margin_right, &s.margin[1]},
        {property_id::margin_bottom, &s.margin[2]}, {property_id::margin_left, &s.margin[3]},
        {property_id::padding_top, &s.padding[0]}, {property_id::padding_right, &s.padding[1]},
        {property_id::padding_bottom, &s.padding[2]}, {property_id::padding_left, &s.padding[3]},
    };
    // A property without a declaration keeps its automatic default, the same result that auto or
    // none gives.
    for (const auto& [id, target] : lengths)
        if (const auto* v = get(id)) *target = resolve(*v);
    const property_id borders[4] = {property_id::border_top_width, property_id::border_right_width,
                                    property_id::border_bottom_width, property_id::border_left_width};
    // Borders are plain pixel numbers. A percentage is taken of 0 and so gives 0, as auto does,
    // and a negative width is raised to 0.
    for (int k = 0; k < 4; ++k)
        if (const auto* v = get(borders[k])) s.border[k] = std::max(0.0f, resolve(*v).resolve(0));
    if (const auto* v = get(property_id::border_color)) s.border_colour = v->colour;
    if (const auto* v = get(property_id::color)) s.colour = v->colour;
    if (const auto* v = get(property_id::background_color)) s.background = v->colour;
    if (const auto* v = get(property_id::font_family)) s.font_family = v->text;
    if (const auto* v = get(property_id::font_weight)) s.font_weight = static_cast<int>(v->number);
    if (const auto* v = get(property_id::font_style)) s.italic = v->text == "italic" || v->text == "oblique";
    if (const auto* v = get(property_id::text_align))
        s.text_align = v->text == "center" ? text_align_kind::center
                     : v->text == "right" ? text_align_kind::right : text_align_kind::left;
    // Other keywords, hidden included, leave the element without scrolling.
    if (const auto* v = get(property_id::overflow_y)) s.scrolls = v->text == "auto" || v->text == "scroll";
    // pre has the same effect as nowrap here: it sets this one flag.
    if (const auto* v = get(property_id::white_space)) s.nowrap = v->text == "nowrap" || v->text == "pre";
    return s;
}

} // namespace Rml
