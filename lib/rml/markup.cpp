/*
 * Turns markup text into a tree of nodes in a single forward pass, and holds the UTF-8 helpers
 * that the pass relies on. The reader's run() looks for the next "<" that starts markup, hands the
 * text before it to add_text and lets read_markup consume the tag, comment or declaration. Two
 * pieces of state link these steps: m_pos, the cursor that each step leaves just past what it
 * consumed, and m_open, the stack of open elements whose last entry receives new nodes. Text and
 * attribute values go through decode, while style and script content only has its UTF-8 repaired.
 */
#include "lib/rml/markup.h"

#include <cctype>
#include <cstdint>

namespace Rml {

// The pointer refers into this node's own list, so it lasts only until the attributes change. An
// attribute written without a value yields a pointer to an empty string, which callers can tell
// apart from the null of a missing one.
const std::string* markup_node::attribute(std::string_view name) const {
    for (const auto& [key, value] : attributes)
        if (key == name) return &value;
    return nullptr;
}

// Requires i < text.size(), since the lead byte is read unchecked. Example: C3 A9 has a two-byte
// lead, so c starts as 3, and (3 << 6) | 0x29 gives U+00E9 with i moved by 2.
char32_t next_code_point(std::string_view text, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int extra = 0;
    char32_t c = 0;
    // Smallest code point that needs this sequence length. C0 80 would decode to 0, which is below
    // 0x80, and is therefore refused as overlong.
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) { extra = 1; c = lead & 0x1F; least = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { extra = 2; c = lead & 0x0F; least = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { extra = 3; c = lead & 0x07; least = 0x10000; }
    else { ++i; return 0xFFFD; }
    // The last byte needed is at i + extra, so a sequence cut off by the end of the text is
    // refused before any read past it.
    if (i + static_cast<size_t>(extra) >= text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const uint8_t b = byte(i + static_cast<size_t>(k));
        // Moving by one byte rather than by the whole expected length lets a valid character that
        // follows a broken lead byte still be read.
        if ((b & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) { ++i; return 0xFFFD; }
    i += static_cast<size_t>(extra) + 1;
    return c;
}

// Values that UTF-8 cannot carry are replaced first, so callers may pass unchecked numbers, as
// decode does with numeric references. Example: U+20AC takes the three-byte branch and becomes E2
// 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) append_utf8(out, next_code_point(text, i));
    return out;
}

std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

namespace {

bool name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Decodes references and invalid UTF-8 in a run of text or an attribute value.
std::string decode(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
        if (raw[i] != '&') {
            append_utf8(out, next_code_point(raw, i));
            continue;
        }
        const size_t semi = raw.find(';', i + 1);
        // Bounds the reference to 31 characters between "&" and ";", so a lone "&" far ahead of
        // some later semicolon is treated as text.
        if (semi != std::string_view::npos && semi - i <= 32) {
            const std::string_view name = raw.substr(i + 1, semi - i - 1);
            // Zero means "not recognised" down to the test after the chain, which is why a numeric
            // reference to 0 is turned into U+FFFD instead of being stored as 0.
            char32_t c = 0;
            if (name == "amp") c = '&';
            else if (name == "lt") c = '<';
            else if (name == "gt") c = '>';
            else if (name == "quot") c = '"';
            else if (name == "apos") c = '\'';
            else if (name == "nbsp") c = 0xA0;
            else if (name.size() >= 2 && name[0] == '#') {
                const bool hex = name[1] == 'x' || name[1] == 'X';
                const std::string_view digits = name.substr(hex ? 2 : 1);
                uint32_t v = 0;
                // "&#;" and "&#x;" carry no digits and so stay as written. "&#x41;" goes through v
                // = 4, then 4 * 16 + 1 = 65, and gives "A".
                bool ok = !digits.empty();
                for (char d : digits) {
                    const int k = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                                : hex && std::isxdigit(static_cast<unsigned char>(d)) ? (std::tolower(d) - 'a' + 10)
                                : -1;
                    if (k < 0) { ok = false; break; }
                    v = v * (hex ? 16u : 10u) + static_cast<uint32_t>(k);
                    if (v > 0x10FFFF) v = 0x110000;  // stays out of range, no overflow
                }
                if (ok) c = v == 0 ? 0xFFFD : static_cast<char32_t>(v);
            }
            if (c != 0) {
                append_utf8(out, c);
                i = semi + 1;
                continue;
            }
        }
        // Only the "&" is copied here; the characters after it go round the loop as ordinary text,
        // so an unknown reference comes out unchanged.
        out += '&';
        ++i;
    }
    return out;
}

bool void_tag(std::string_view tag) {
    return tag == "link" || tag == "br" || tag == "img" || tag == "meta" || tag == "hr" || tag == "input";
}

class reader {
public:
    explicit reader(std::string_view text) : m_text(text) {}

    std::vector<markup_node> run() {
        markup_node root;
        // The root stays at index 0 for the whole run, so m_open.back() always exists, even after
        // surplus close tags.
        m_open.push_back(&root);
        size_t text_start = 0;
        while (m_pos < m_text.size()) {
            if (m_text[m_pos] != '<') { ++m_pos; continue; }
            const size_t lt = m_pos;
            // text_start does not move here, so a stray "<" remains part of the current run of
            // text.
            if (!markup_at(lt)) { ++m_pos; continue; }
            add_text(m_text.substr(text_start, lt - text_start));
            read_markup();
            text_start = m_pos;
        }
        add_text(m_text.substr(text_start));
        return std::move(root.children);
    }

private:
    // Something that starts markup: a tag, a close tag, a comment or a declaration.
    bool markup_at(size_t lt) const {
        if (lt + 1 >= m_text.size()) return false;
        const char c = m_text[lt + 1];
        return std::isalpha(static_cast<unsigned char>(c)) || c == '/' || c == '!' || c == '?';
    }

    void add_text(std::string_view raw) {
        if (raw.empty()) return;
        auto& children = m_open.back()->children;
        std::string text = decode(raw);
        // A comment or a dropped close tag splits the source text but not the tree: "a<!-- x -->b"
        // ends as one text node "ab".
        if (!children.empty() && children.back().tag.empty()) children.back().text += text;
        else children.push_back(markup_node{{}, {}, std::move(text), {}});
    }

    // Without a match the cursor goes to the end of the text, so an unterminated comment or tag
    // swallows the rest and the main loop ends.
    void skip_past(std::string_view end) {
        const size_t at = m_text.find(end, m_pos);
        m_pos = at == std::string_view::npos ? m_text.size() : at + end.size();
    }

    void read_markup() {
        const char c = m_text[m_pos + 1];
        if (c == '!') {
            // The cursor passes the opening four characters before the search, so their dashes
            // cannot count as part of the closing "-->".
            if (m_text.substr(m_pos, 4) == "<!--") { m_pos += 4; skip_past("-->"); }
            else skip_past(">");
            return;
        }
        if (c == '?') { skip_past(">"); return; }
        if (c == '/') { read_close(); return; }
        read_open();
    }

    void read_close() {
        m_pos += 2;
        const size_t start = m_pos;
        while (m_pos < m_text.size() && name_char(m_text[m_pos])) ++m_pos;
        const std::string name = lower(m_text.substr(start, m_pos - start));
        skip_past(">");
        // Close the nearest open element of that name and everything inside it.
        for (size_t k = m_open.size(); k-- > 1;) {
            // Index 0 is never compared, which keeps the root open. With "<b><i>x</b>" the stack
            // is root, b, i; the match at 1 shrinks it to the root alone, closing i as well.
            if (m_open[k]->tag == name) {
                m_open.resize(k);
                return;
            }
        }
    }

    void read_open() {
        ++m_pos;
        const size_t start = m_pos;
        while (m_pos < m_text.size() && name_char(m_text[m_pos])) ++m_pos;
        markup_node node;
        node.tag = lower(m_text.substr(start, m_pos - start));
        bool self_closed = false;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (space(c)) { ++m_pos; continue; }
            if (c == '>') { ++m_pos; break; }
            if (c == '/') {
                ++m_pos;
                if (m_pos < m_text.size() && m_text[m_pos] == '>') { self_closed = true; ++m_pos; break; }
                continue;
            }
            if (c == '<') break;  // a tag that never ended: the "<" starts the next one
            read_attribute(node);
        }
        const bool raw_text = node.tag == "style" || node.tag == "script";
        // Copied because node is moved into the tree before the tag name is needed again.
        const std::string tag = node.tag;
        auto& children = m_open.back()->children;
        children.push_back(std::move(node));
        // Growing a children vector may move its elements, but nodes are added only to the
        // innermost open element. Pointers in m_open lead to its ancestors and itself, none of
        // which live in that vector, so they stay valid.
        markup_node* added = &children.back();
        if (self_closed || void_tag(tag)) return;
        if (raw_text) {
            // Tags and references inside style and script are not interpreted. If no close tag is
            // found, end is the text's size and the remainder becomes the content.
            const size_t end = find_close(tag);
            added->children.push_back(markup_node{{}, {}, valid_utf8(m_text.substr(m_pos, end - m_pos)), {}});
            m_pos = end;
            skip_past(">");
            return;
        }
        // The root is counted in m_open, so up to max_markup_depth elements can be open below it.
        // A deeper element is still added, but since it is not opened, its content lands beside it
        // as siblings.
        if (static_cast<int>(m_open.size()) <= max_markup_depth) m_open.push_back(added);
    }

    size_t find_close(std::string_view tag) const {
        for (size_t at = m_text.find("</", m_pos); at != std::string_view::npos; at = m_text.find("</", at + 2))
            if (lower(m_text.substr(at + 2, tag.size())) == tag) return at;
        return m_text.size();
    }

    void read_attribute(markup_node& node) {
        const size_t start = m_pos;
        while (m_pos < m_text.size() && !space(m_text[m_pos]) && m_text[m_pos] != '=' && m_text[m_pos] != '>' &&
               m_text[m_pos] != '/' && m_text[m_pos] != '<')
            ++m_pos;
        std::string name = lower(m_text.substr(start, m_pos - start));
        // read_open has already dealt with spaces, ">", "/" and "<", so an empty name means "="
        // here. Stepping over it keeps that loop from standing still.
        if (m_pos == start) { ++m_pos; return; }  // "=" or a quote with no name
        while (m_pos < m_text.size() && space(m_text[m_pos])) ++m_pos;
        std::string value;
        if (m_pos < m_text.size() && m_text[m_pos] == '=') {
            ++m_pos;
            while (m_pos < m_text.size() && space(m_text[m_pos])) ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '"' || m_text[m_pos] == '\'')) {
                const char quote = m_text[m_pos++];
                // A quoted value may contain ">" and "<"; only the same quote character ends it,
                // or the end of the text if there is none.
                const size_t end = m_text.find(quote, m_pos);
                const size_t stop = end == std::string_view::npos ? m_text.size() : end;
                value = decode(m_text.substr(m_pos, stop - m_pos));
                m_pos = end == std::string_view::npos ? m_text.size() : end + 1;
            } else {
                const size_t vstart = m_pos;
                // "/" does not end an unquoted value: in "<a href=x/>" the value is "x/" and the
                // element is left open.
                while (m_pos < m_text.size() && !space(m_text[m_pos]) && m_text[m_pos] != '>' && m_text[m_pos] != '<')
                    ++m_pos;
                value = decode(m_text.substr(vstart, m_pos - vstart));
            }
        }
        // Repaired before the comparison below, so names are compared in the form in which they
        // are stored.
        name = valid_utf8(name);
        for (auto& [key, old] : node.attributes)
            if (key == name) return;  // the first of repeated attributes holds
        node.attributes.emplace_back(std::move(name), std::move(value));
    }

    std::string_view m_text;
    size_t m_pos = 0;
    std::vector<markup_node*> m_open;
};

} // namespace

std::vector<markup_node> parse_markup(std::string_view text) { return reader(text).run(); }

} // namespace Rml
