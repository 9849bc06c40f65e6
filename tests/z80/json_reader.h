#pragma once
// A small JSON reader for the single-instruction test files: numbers, strings,
// null, booleans, arrays and objects into one value tree. Enough for test data
// we read in place; not a general-purpose parser (no \u escapes beyond ASCII).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace z80_test {

struct json {
    enum class kind : uint8_t { null, boolean, number, string, array, object };
    kind type = kind::null;
    double number = 0;
    std::string text;
    std::vector<json> items;      // array
    struct member;
    std::vector<member> members;  // object, in file order

    // Member `key` of an object, or nullptr.
    const json* find(std::string_view key) const;
    int64_t as_int() const { return static_cast<int64_t>(number); }
};

// (A pair of a string and a json would need json complete inside itself.)
struct json::member {
    std::string name;
    json value;
};

// Parses `text`; on malformed input returns false and describes the place in `error`.
// Arrays held by an object member named `count_only` are only counted: the
// value is an array with no items whose `number` is the element count (the
// single-instruction tests' long per-T-state lists are needed only for their length).
bool parse_json(std::string_view text, json& out, std::string& error, std::string_view count_only = {});

// Reads a whole gzip (or plain) file into `out`; false when it cannot be read.
bool read_gzip_file(const std::string& path, std::string& out);

} // namespace z80_test
