#include "rec/code_map.h"

#include "rec/analysis.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace rec {
namespace {

// A line is read field by field. A number that is there but doesn't fit (or
// carries a sign) makes the line malformed rather than wrapping silently.
enum class field { ok, absent, malformed };

struct line_reader {
    std::string_view s;

    void skip_blanks() {
        while (!s.empty() && std::isspace(uint8_t(s.front()))) s.remove_prefix(1);
    }

    // The keyword must stand at the very start; blanks may follow it or not.
    bool keyword(std::string_view k) {
        if (s.substr(0, k.size()) != k) return false;
        s.remove_prefix(k.size());
        return true;
    }

    template <class T> field number(T& value, int base) {
        skip_blanks();
        if (!s.empty() && (s.front() == '-' || s.front() == '+')) return field::malformed;
        if (base == 16 && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
            std::isxdigit(uint8_t(s[2])))
            s.remove_prefix(2);
        const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, base);
        if (error == std::errc::invalid_argument) return field::absent;
        s.remove_prefix(size_t(end - s.data()));
        return error == std::errc() ? field::ok : field::malformed;
    }

    field hex(uint32_t& v) { return number(v, 16); }
};

// Two fields: a malformed one makes the line malformed; otherwise a missing
// one makes it a short line, ignored like any other.
field both(field a, field b) {
    if (a == field::malformed || b == field::malformed) return field::malformed;
    return a == field::ok && b == field::ok ? field::ok : field::absent;
}

} // namespace

bool hints::read(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    const bool ok = read(file, path);
    std::fclose(file);
    return ok;
}

bool hints::read(std::FILE* file, const std::string& name) {
    // Lines longer than the buffer are taken in pieces, each as a line.
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, file)) {
        line_reader in{std::string_view(buffer, std::strlen(buffer))};
        uint32_t a = 0, b = 0;
        if (in.keyword("pc")) {
            unsigned long long count = 0;
            const field f = in.hex(a);
            if (both(f, in.number(count, 10)) == field::ok) pcs.insert(a);
        } else if (in.keyword("edge")) {
            const field f = in.hex(a);
            if (both(f, in.hex(b)) == field::ok) edges[a].insert(b);
        } else if (in.keyword("irq")) {
            const field f = in.hex(a);
            if (both(f, in.hex(b)) == field::ok) entries.insert(b);
        } else if (in.keyword("entry")) {
            if (in.hex(a) == field::ok) entries.insert(a);
        } else if (in.keyword("ram")) {
            const field f1 = in.hex(a);
            const field f = both(f1, in.hex(b));
            if (f == field::absent) continue;
            if (f == field::malformed || a >= b || b > 0x1000000) {
                std::fprintf(stderr, "rec: invalid RAM code range in %s: %s", name.c_str(), buffer);
                return false;
            }
            const code_range r{a, b};
            bool known = false;
            for (const code_range& k : ram) known = known || k == r;
            if (!known) ram.push_back(r);
        }
    }
    return true;
}

void write_map(const program& result, const char* path) {
    std::FILE* f = std::fopen(path, "w");
    if (!f) return;
    std::fputs("# Model 1 code map for the recompiler: where the functions start\n"
               "# and where the indirect jumps and calls lead. Addresses only, nothing from the ROM.\n",
               f);
    for (const function& fn : result.functions) std::fprintf(f, "entry %06x\n", fn.entry);
    for (const code_range& r : result.ram) std::fprintf(f, "ram %06x %06x\n", r.start, r.end);
    for (const auto& [site, targets] : result.edges)
        for (uint32_t t : targets) std::fprintf(f, "edge %06x %06x\n", site, t);
    std::fclose(f);
}

void write_listing(const program& result, const char* path) {
    std::FILE* f = std::fopen(path, "w");
    if (!f) return;
    for (const function& fn : result.functions) {
        std::fprintf(f, "F %06x\n", fn.entry);
        for (uint32_t a : fn.members) {
            const auto it = result.instructions.find(a);
            if (it == result.instructions.end()) {
                // The analysis decodes every member it adds; a gap is a bug there.
                std::fprintf(stderr, "rec: internal error: member %06x of %06x was never decoded\n", a, fn.entry);
                std::abort();
            }
            const instruction& in = it->second;
            std::fprintf(f, "I %06x %u %s", in.address, in.length, kind_name(in.kind));
            for (uint32_t t : in.targets) std::fprintf(f, " %06x", t);
            std::fprintf(f, " ; %s\n", in.text.c_str());
        }
    }
    std::fclose(f);
}

} // namespace rec
