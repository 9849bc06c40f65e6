#pragma once
// The hook the board calls for every word the V60 writes into a display
// list (`extra_objects`): tens of thousands of calls a frame, nearly all
// from code the module doesn't handle. A module can give its hook a gate of
// program counters, which the board tests in line before making the call:
// where the gate is shut the hook is known to add nothing and to leave the
// word's index alone, so the call is skipped. A hook assigned without a gate
// is called on every word.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "render3d/render_hook_types.h"

namespace game {

// Program counters at which a hook may act, summed up by their low 12 bits
// (a false match costs only a call), and a word of the module's state that,
// while it isn't 0, opens the gate at every program counter.
struct pc_gate {
    std::bitset<4096> low_bits;
    const uint32_t* open_while = nullptr;

    void add(uint32_t pc) { low_bits.set(pc & 0xFFF); }
    bool open(uint32_t pc) const { return low_bits.test(pc & 0xFFF) || (open_while && *open_while != 0); }
};

class list_word_hook {
public:
    using function = std::function<std::vector<render_object>(uint32_t& word_index)>;

    list_word_hook() = default;
    list_word_hook(std::nullptr_t) {}
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, list_word_hook> && std::is_constructible_v<function, F>)
    list_word_hook(F&& f) : call(std::forward<F>(f)) {}
    list_word_hook(const pc_gate& gate, function f) : call(std::move(f)), gate(gate), gated(true) {}

    explicit operator bool() const noexcept { return static_cast<bool>(call); }
    std::vector<render_object> operator()(uint32_t& word_index) const { return call(word_index); }
    // False only where the gate is shut.
    bool wanted_at(uint32_t pc) const { return !gated || gate.open(pc); }

private:
    function call;
    pc_gate gate;
    bool gated = false;
};

} // namespace game
