#pragma once
// The extra objects a game's hook files under display-list words, by word.
// The board drops a word's entry every time the V60 writes that word, tens
// of thousands of times a frame, while only a handful of words ever hold
// one: a bit per list word says which might, so nearly every write costs one
// bit test instead of a walk of the map.
#include <bitset>
#include <cstdint>
#include <map>
#include <vector>

#include "render3d/render_hook_types.h"

class list_extra_map : private std::map<uint32_t, std::vector<game::render_object>> {
    using base = std::map<uint32_t, std::vector<game::render_object>>;

public:
    // Words of one list; keys past them (a saved scene may hold any) are
    // looked up in the map itself.
    static constexpr uint32_t words = 0x8000;

    // Everything that leaves the keys alone; the keys change only through
    // operator[], erase(key) and clear(), which keep the bits.
    using base::at;
    using base::begin;
    using base::cbegin;
    using base::cend;
    using base::const_iterator;
    using base::contains;
    using base::count;
    using base::empty;
    using base::end;
    using base::find;
    using base::iterator;
    using base::lower_bound;
    using base::rbegin;
    using base::rend;
    using base::size;
    using base::upper_bound;
    using base::value_type;

    const base& entries() const { return *this; }

    std::vector<game::render_object>& operator[](uint32_t key) {
        if (key < words) maybe_held.set(key);
        else wide_keys = true;
        return base::operator[](key);
    }
    std::size_t erase(uint32_t key) {
        if (key < words) {
            if (!maybe_held.test(key)) return 0;
            maybe_held.reset(key);
        } else if (!wide_keys) {
            return 0;
        }
        return base::erase(key);
    }
    void clear() {
        base::clear();
        maybe_held.reset();
        wide_keys = false;
    }

private:
    std::bitset<words> maybe_held;  // set for every held key below `words`
    bool wide_keys = false;           // a key at or past `words` was filed
};
