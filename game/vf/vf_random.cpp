// The random-fighter generator's number source and the Akira record each
// player's fighter takes.
#include "game/vf/vf_random.h"

#include <chrono>
#include <cstdlib>

namespace game::vf {

uint32_t gameplay_state::random_next(uint32_t bound) {
    if (random_state == 0) {
        // VF_SEED is read at every seeding, so a test or a host can change it
        // between seeded makings; 0 or unset means a seed nobody chose.
        const char* seed = std::getenv("VF_SEED");
        random_state = seed ? uint32_t(std::strtoull(seed, nullptr, 10)) : 0;
        if (random_state == 0) {
            const uint64_t now = uint64_t(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                    .count());
            random_state = (uint32_t(machine.frame_number) * 0x9E3779B1u) ^ uint32_t(now) ^ 0x9E3779B9u;
        }
    }
    // xorshift32 never leaves 0 and never reaches it from anything else.
    uint32_t x = random_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    random_state = x;
    if (draw_trace) draw_trace->push_back(make_step);
    return bound ? x % bound : 0;
}

bool gameplay_state::picked_now(int player) const {
    return (player == 0 || player == 1) && ram_bit(machine, player_flags[player], 0x10);
}

uint32_t gameplay_state::akira_record_of(int player) const {
    if (player != 0 && player != 1) return 0;
    const int other = 1 - player;
    if (!random_on || slot_kind[std::size_t(player)] == 0 || machine.backup_ram.size() < 0x7600 ||
        !ram_bit(machine, player_flags[player], 0x08))
        return 0;
    if (picked[std::size_t(player)] && picked_now(player)) return picked[std::size_t(player)];
    if (picked[std::size_t(other)] && picked_now(other))
        return picked[std::size_t(other)] == akira_records[0] ? akira_records[1] : akira_records[0];
    if (ram_bit(machine, player_flags[other], 0x08)) return akira_records[player];
    return akira_records[0];
}

} // namespace game::vf
