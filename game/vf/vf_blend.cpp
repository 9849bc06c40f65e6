// A made fighter's name, blended from the names of the fighters it was made
// of: the one that gave most leads, the next ones add a syllable or a half.
#include "game/vf/vf_game.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace game::vf {

namespace {

using syllables = std::vector<std::string>;

const std::map<std::string, syllables>& syllable_table() {
    static const std::map<std::string, syllables> table{
        {"AKIRA", {"A", "KI", "RA"}}, {"JACKY", {"JAC", "KY"}}, {"PAI", {"PAI"}},       {"WOLF", {"WOLF"}},
        {"LAU", {"LAU"}},             {"SARAH", {"SA", "RAH"}}, {"JEFFRY", {"JEF", "FRY"}}, {"KAGE", {"KA", "GE"}},
        {"DURAL", {"DU", "RAL"}},     {"SIBA", {"SI", "BA"}},   {"JEFF", {"JEFF"}},     {"TAKERU", {"TA", "KE", "RU"}},
    };
    return table;
}

// A name the table doesn't know is one syllable: itself.
syllables syllables_of(const std::string& name) {
    const auto it = syllable_table().find(name);
    return it != syllable_table().end() ? it->second : syllables{name};
}

// The second piece loses its first letter when the first piece ends with it.
std::string join(const std::string& x, const std::string& y) {
    if (!x.empty() && !y.empty() && x.back() == y.front()) return x + y.substr(1);
    return x + y;
}

std::string by_syllables(const std::string& a, const std::string& b, const std::string* c) {
    const syllables sa = syllables_of(a), sb = syllables_of(b);
    const std::string first = sa.size() < 3 ? sa[0] : sa[0] + sa[1];
    if (!c) {
        std::string second;
        for (std::size_t k = sb.size() > 1 ? 1 : 0; k < sb.size(); ++k) second += sb[k];
        return join(first, second);
    }
    const auto wide = std::find_if(sb.begin(), sb.end(), [](const std::string& s) { return s.size() >= 2; });
    const std::string mid = wide != sb.end() ? *wide : sb[0];
    const std::string last = syllables_of(*c).back();
    const std::string joined = join(join(first, mid), last);
    return joined.size() <= 10 ? joined : join(first, last);
}

std::string by_halves(const std::string& a, const std::string& b, const std::string* c) {
    if (!c) {
        if (a.size() + b.size() < 7) return a + b;
        const std::string head = a.substr(0, std::min(a.size(), (a.size() + 1) / 2 + 1));
        return join(head, b.substr(b.size() / 2));
    }
    const std::string head =
        a.substr(0, a.size() >= 4 ? std::min<std::size_t>(3, (a.size() + 1) / 2) : std::min<std::size_t>(2, a.size()));
    const std::string mid = b.substr(b.size() < 2 ? 0 : b.size() / 2 - 1, 2);
    const std::string end = c->size() <= 2 ? *c : c->substr(c->size() - 2);
    return join(join(head, mid), end);
}

} // namespace

std::string gameplay_state::blend_name(const std::map<std::string, int>& weights) {
    static const bool halves = std::getenv("VF_SHORT_NAMES") != nullptr;
    // Heaviest first; the map's order (by name) breaks ties.
    std::vector<std::pair<std::string, int>> donors(weights.begin(), weights.end());
    std::stable_sort(donors.begin(), donors.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    if (donors.empty()) return "???";
    if (donors.size() == 1) return donors[0].first;
    const std::string* third = donors.size() > 2 ? &donors[2].first : nullptr;
    return halves ? by_halves(donors[0].first, donors[1].first, third)
                  : by_syllables(donors[0].first, donors[1].first, third);
}

} // namespace game::vf
