#pragma once
// The change hash: a 64-bit FNV-1a style fold used to skip unchanged picture
// work, to find logic frames that changed and to tell whether saves changed.
#include <cstddef>
#include <cstdint>
#include <span>

namespace m1 {

inline constexpr uint64_t change_hash_start = 0x14650fb0739d0383ull;
inline constexpr uint64_t change_hash_prime = 0x100000001b3ull;

// One step: exclusive-or the value in, then multiply by the prime.
constexpr uint64_t change_hash_step(uint64_t hash, uint64_t value) {
    return (hash ^ value) * change_hash_prime;
}

// Folds every element of a range, one step per element.
template <typename T>
constexpr uint64_t change_hash_fold(uint64_t hash, std::span<const T> values) {
    for (const T& v : values) hash = change_hash_step(hash, static_cast<uint64_t>(v));
    return hash;
}

// A running hash for callers that fold values one by one.
struct change_hash {
    uint64_t value = change_hash_start;
    constexpr change_hash& add(uint64_t v) { value = change_hash_step(value, v); return *this; }
    template <typename T>
    constexpr change_hash& add_all(std::span<const T> values) { value = change_hash_fold(value, values); return *this; }
};

} // namespace m1
