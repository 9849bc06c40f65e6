#pragma once
// The forgiving markup reader: tags with attributes, text and the few
// character references the documents use. Malformed input never fails: a
// stray "<" is text, an unknown reference stays as written, unclosed tags
// close at the end, a close tag without its open tag is dropped, broken UTF-8
// becomes U+FFFD.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Rml {

struct markup_node {
    std::string tag;  // lower case; empty for a text node
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;  // text nodes: the decoded UTF-8 text
    std::vector<markup_node> children;

    const std::string* attribute(std::string_view name) const;
};

// Nesting deeper than this is flattened into the deepest allowed element, so
// neither the reader nor the layout can run out of stack.
constexpr int max_markup_depth = 128;

// The nodes at the top level of the text.
std::vector<markup_node> parse_markup(std::string_view text);

// "&", "<" and ">" as references; every other byte unchanged.
std::string escape_markup(std::string_view text);

// Replaces invalid UTF-8 sequences by U+FFFD.
std::string valid_utf8(std::string_view text);

// Next code point of valid or invalid UTF-8 at text[i] (i advances; an
// invalid sequence gives U+FFFD and skips one byte).
char32_t next_code_point(std::string_view text, size_t& i);
void append_utf8(std::string& out, char32_t c);

// ASCII letters in lower case (names of tags, attributes and properties).
std::string lower(std::string_view s);

} // namespace Rml
