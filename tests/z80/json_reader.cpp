/*
 * Turns JSON text into a tree of json nodes by recursive descent, and loads whole gzip or plain
 * files that can supply the text. parse_json builds one parser whose value() picks a routine by
 * the next character and calls itself through list() for nested arrays and objects. The routines
 * share the cursor `at`, each leaving it just past what it consumed. A failure records its message
 * and returns false, which unwinds the whole descent.
 */
#include "tests/z80/json_reader.h"

#include <cstdlib>
#include <zlib.h>

namespace z80_test {

// Linear search, so a duplicated key yields its first occurrence, and a node that is not an object
// has no members and gives nullptr. The pointer aims into the tree and lasts only while that tree
// is unchanged.
const json* json::find(std::string_view key) const {
    for (const auto& [name, value] : members)
        if (name == key) return &value;
    return nullptr;
}

namespace {

struct parser {
    std::string_view s;
    std::string_view count_only;
    size_t at = 0;
    std::string error;

    void skip_space() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t')) ++at;
    }
    // Keeps the first message and returns false, so callers can write `return fail(...)`.
    bool fail(const char* what) {
        if (error.empty()) error = std::string(what) + " at offset " + std::to_string(at);
        return false;
    }
    bool literal(std::string_view word) {
        if (s.substr(at, word.size()) != word) return fail("bad literal");
        at += word.size();
        return true;
    }
    // Expects `at` on the opening quote, which callers have checked, and appends to `out` without
    // clearing it.
    bool string(std::string& out) {
        ++at; // opening quote
        while (at < s.size() && s[at] != '"') {
            char ch = s[at++];
            if (ch == '\\') {
                if (at >= s.size()) return fail("unterminated escape");
                char e = s[at++];
                switch (e) {
                case 'n': ch = '\n'; break;
                case 't': ch = '\t'; break;
                case 'r': ch = '\r'; break;
                case 'b': ch = '\b'; break;
                case 'f': ch = '\f'; break;
                case 'u': {
                    if (at + 4 > s.size()) return fail("short \\u escape");
                    ch = static_cast<char>(std::strtol(std::string(s.substr(at, 4)).c_str(), nullptr, 16));
                    at += 4;
                    break;
                }
                // Covers the quote, backslash and slash escapes, which stand for themselves.
                default: ch = e; break;
                }
            }
            out.push_back(ch);
        }
        if (at >= s.size()) return fail("unterminated string");
        ++at;
        return true;
    }
    bool number(double& out) {
        // Integers are the common case here; parse them without strtod.
        size_t start = at;
        bool negative = at < s.size() && s[at] == '-';
        if (negative) ++at;
        int64_t v = 0;
        size_t digits = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') v = v * 10 + (s[at++] - '0');
        if (at == digits) return fail("bad number");
        // A fraction or exponent discards the integer and rereads from the sign with strtod. The
        // copy supplies the terminating zero a string_view lacks, and `end` tells how far to
        // advance: "-1.5e2" gives -150 and moves `at` by 6.
        if (at < s.size() && (s[at] == '.' || s[at] == 'e' || s[at] == 'E')) {
            std::string copy(s.substr(start, 64));
            char* end = nullptr;
            out = std::strtod(copy.c_str(), &end);
            at = start + static_cast<size_t>(end - copy.c_str());
            return true;
        }
        out = static_cast<double>(negative ? -v : v);
        return true;
    }
    // The elements of a list whose opening bracket is at `at`, one call of
    // `element` each, up to the `close` bracket.
    template <class Element>
    bool list(char close, Element&& element) {
        ++at;
        skip_space();
        if (at < s.size() && s[at] == close) {
            ++at;
            return true;
        }
        for (;;) {
            // After a comma an element is required: "[1,]" reaches value() at the bracket and
            // fails as a bad number.
            if (!element()) return false;
            skip_space();
            if (at < s.size() && s[at] == ',') {
                ++at;
                continue;
            }
            if (at < s.size() && s[at] == close) {
                ++at;
                return true;
            }
            return fail(close == ']' ? "expected ',' or ']'" : "expected ',' or '}'");
        }
    }

    bool value(json& out, int depth) {
        // Bounds the recursion, and so the stack, on deeply nested input; the root is depth 0.
        if (depth > 64) return fail("nesting too deep");
        skip_space();
        if (at >= s.size()) return fail("unexpected end");
        switch (s[at]) {
        case '{':
            out.type = json::kind::object;
            out.members.reserve(32);
            return list('}', [&] {
                skip_space();
                if (at >= s.size() || s[at] != '"') return fail("expected a key");
                std::string key;
                if (!string(key)) return false;
                skip_space();
                if (at >= s.size() || s[at] != ':') return fail("expected ':'");
                ++at;
                // Compared before the key is moved into the member below.
                bool count = !count_only.empty() && key == count_only;
                out.members.push_back({std::move(key), json{}});
                // The reference stays valid during the nested parse, which adds to this member's
                // own vectors and not to out.members.
                json& member = out.members.back().value;
                skip_space();
                if (!count || at >= s.size() || s[at] != '[') return value(member, depth + 1);
                member.type = json::kind::array;
                json scratch;
                return list(']', [&] {
                    // A fresh scratch for each element, since value() appends to whatever items
                    // and members are already there. Elements are still fully parsed, so malformed
                    // ones are reported; [[1],[2],[3]] ends with number 3 and no items.
                    scratch = json{};
                    member.number += 1;
                    return value(scratch, depth + 2);
                });
            });
        case '[':
            out.type = json::kind::array;
            out.items.reserve(8);
            return list(']', [&] {
                out.items.emplace_back();
                return value(out.items.back(), depth + 1);
            });
        case '"': out.type = json::kind::string; return string(out.text);
        case 'n': out.type = json::kind::null; return literal("null");
        case 't':
            out.type = json::kind::boolean;
            out.number = 1;
            return literal("true");
        case 'f':
            out.type = json::kind::boolean;
            return literal("false");
        // Any other character lands here too, and number() rejects it.
        default: out.type = json::kind::number; return number(out.number);
        }
    }
};

} // namespace

bool parse_json(std::string_view text, json& out, std::string& error, std::string_view count_only) {
    parser p{text, count_only, 0, {}};
    // Clears what an earlier parse left; after a failure `out` may hold a partial tree.
    out = json{};
    if (!p.value(out, 0)) {
        error = p.error;
        return false;
    }
    p.skip_space();
    // Only white space may follow the root value.
    if (p.at != text.size()) {
        error = "trailing data at offset " + std::to_string(p.at);
        return false;
    }
    return true;
}

bool read_gzip_file(const std::string& path, std::string& out) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    char buffer[1 << 16];
    int n;
    while ((n = gzread(f, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    // gzread returns 0 at the end of the data and a negative number on error, so a read that
    // breaks off midway is reported as a failure although `out` already holds some bytes.
    bool ok = n == 0;
    gzclose(f);
    return ok;
}

} // namespace z80_test
