// Hair strands of the fighters in play, while the moved strand table is in
// force. The game animates strands with tasks of its own in RAM, each
// pointing at a character's strand block; a made fighter wears its donor's
// block, so tasks left over from another block are stopped, and when a
// fighter comes in or jumps its strands would fly about: their points are
// put back into their rest shape around the root, and moving strands are
// pulled down.
#include "game/vf/vf_random.h"

#include <bit>
#include <cstring>

namespace game::vf {

namespace {

constexpr uint32_t moved_strand_table = 0xF80800, moved_strand_last = 0xF80881;  // at most 26 entries
constexpr uint32_t strand_task = 0xFFC57B, second_strand_task = 0xFFC577, stopped_task = 0xFFC49D;
constexpr uint32_t heavy_strands = 0xFDAC50;  // its tasks run in a mode of their own (2)
constexpr uint32_t strand_block_bytes = 1024, strand_bytes = 70, chain_header = 14, point_bytes = 24;
constexpr uint32_t strand_scan_bytes = 0x300;
constexpr float still_jump = 0.0025f, moving_jump = 1.0f;  // squared root moves that reset a chain
constexpr float droop = 0.012f, droop_step = 0.02f;

// A walk through a strand block's strands and chains, which must not leave the block.
struct strand_walk {
    uint64_t at, end;
    bool fits(uint64_t length) const { return at + length <= end; }
};

} // namespace

uint32_t gameplay_state::player_strand_block(int player) const {
    const std::vector<uint8_t>& image = program_image(machine);
    const uint8_t key = ram_byte(machine, record_word[player] + 4);
    for (uint32_t at = moved_strand_table; at <= moved_strand_last && in_image(image, at, 5); at += 5) {
        if (image[at] == 0xFF) return 0;
        if (image[at] == key) return image_u32(image, at + 1);
    }
    return 0;
}

void gameplay_state::strand_polys(int player, std::vector<uint32_t>& out) const {
    if (!strands_moved || machine.backup_ram.size() < 0x1F00 || (player != 0 && player != 1)) return;
    const uint32_t b = player_strand_block(player);
    if (b >> 16 != 0x00FD) return;
    // The block ends where the game's next block begins.
    uint64_t end = uint64_t(b) + strand_scan_bytes;
    bool any = false;
    for (std::size_t e = 0; e + 5 <= strand_table_copy.size() && strand_table_copy[e] != 0xFF; e += 5) {
        any = true;
        const uint32_t other = strand_table_copy[e + 1] | uint32_t(strand_table_copy[e + 2]) << 8 |
                               uint32_t(strand_table_copy[e + 3]) << 16 | uint32_t(strand_table_copy[e + 4]) << 24;
        if (other > b && other < end) end = other;
    }
    if (any && end < uint64_t(b) + 4) return;
    const std::vector<uint8_t>& image = program_image(machine);
    // Part pointers lie at any alignment in the block.
    for (uint64_t x = b; x + 4 <= end && in_image(image, x, 4); ++x)
        if (const uint32_t polygon = part_polygon(image, image_u32(image, uint32_t(x)))) out.push_back(polygon);
}

void gameplay_state::random_fighter_strands_settle() {
    std::vector<uint8_t>& ram = machine.backup_ram;
    if (!strands_moved || ram.size() < 0x10000) return;
    const std::vector<uint8_t>& image = program_image(machine);
    const auto word = [&](uint64_t o) {
        return ram[o] | uint32_t(ram[o + 1]) << 8 | uint32_t(ram[o + 2]) << 16 | uint32_t(ram[o + 3]) << 24;
    };
    const auto put_word = [&](uint64_t o, uint32_t v) {
        for (int b = 0; b < 4; ++b) ram[o + uint64_t(b)] = uint8_t(v >> (8 * b));
    };
    const auto real = [&](uint64_t o) { return std::bit_cast<float>(word(o)); };
    const auto put_real = [&](uint64_t o, float v) { put_word(o, std::bit_cast<uint32_t>(v)); };
    const auto rest = [&](uint64_t at) { return std::bit_cast<float>(image_u32(image, uint32_t(at))); };

    std::map<uint32_t, std::vector<float>> history;
    // Tasks lie at even offsets t from 200 while t + 512 is inside the RAM.
    // Both routines' second byte is 0xC5: the scan looks for that byte
    // rather than testing every word, and each search starts after the
    // task before it was settled, so it sees what that task wrote.
    const std::size_t last = ram.size() - 512;  // the last place of a routine's second byte
    for (std::size_t from = 201; from <= last;) {
        const auto* hit = static_cast<const uint8_t*>(std::memchr(ram.data() + from, 0xC5, last - from + 1));
        if (!hit) break;
        const std::size_t second = std::size_t(hit - ram.data());
        from = second + 1;
        if (second % 2 == 0) continue;
        ++from;
        const uint64_t t = second - 1;
        const uint32_t routine = word(t);
        if (routine != strand_task && routine != second_strand_task) continue;
        const uint32_t s = word(t + 4);
        const int side = ram[t - 48] & 1;
        ram[t - 20] = s == heavy_strands ? 2 : 0;
        const uint32_t b = player_strand_block(side);
        if ((routine == second_strand_task && b != 0) || (routine == strand_task && s != b)) {
            put_word(t, stopped_task);
            continue;
        }
        if (routine == second_strand_task) continue;
        std::vector<float>& entry = history[uint32_t(t + 76)];
        if (s >> 16 != 0x00FD || !in_image(image, s, strand_block_bytes)) continue;

        const auto prev_at = strand_history.find(uint32_t(t + 76));
        const std::vector<float>* prev = prev_at != strand_history.end() ? &prev_at->second : nullptr;
        const float mirror = side ? -1.0f : 1.0f;
        strand_walk w{uint64_t(s) + 5, uint64_t(s) + strand_block_bytes};
        const uint32_t strands = image[s + 4];
        for (uint32_t strand = 0; strand < strands && w.fits(strand_bytes + 1); ++strand) {
            const uint32_t chains = image[w.at + strand_bytes];
            w.at += strand_bytes + 1;
            for (uint32_t c = 0; c < chains; ++c) {
                if (!w.fits(chain_header)) {
                    strand = strands;  // the block ends inside this strand
                    break;
                }
                const uint64_t chain = w.at;
                const uint32_t n = image[chain + 13];
                if (n == 0 || t + 50 + uint64_t(point_bytes) * n > ram.size()) return;  // the frame's settling is dropped
                w.at += chain_header + uint64_t(point_bytes) * n;
                const auto point = [&](uint32_t k) { return t + 50 + uint64_t(point_bytes) * k; };
                bool moving = false;
                for (uint32_t k = 0; k < n && !moving; ++k)
                    moving = word(point(k) + 12) || word(point(k) + 16) || word(point(k) + 20);
                const float x0 = real(point(0)), y0 = real(point(0) + 4), z0 = real(point(0) + 8);
                const std::size_t j = entry.size();
                entry.insert(entry.end(), {x0, y0, z0, moving ? 0.0f : 1.0f});
                if (n == 1 || !moving) continue;

                if (prev && prev->size() >= j + 4) {
                    const float dx = x0 - (*prev)[j], dy = y0 - (*prev)[j + 1], dz = z0 - (*prev)[j + 2];
                    const float limit = (*prev)[j + 3] != 0.0f ? still_jump : moving_jump;
                    // The rest shape lies in the chain's points beyond the block's end: none to put back.
                    if (dx * dx + dy * dy + dz * dz > limit && chain + chain_header + uint64_t(point_bytes) * n <= w.end) {
                        const uint64_t root = chain + 26;
                        for (uint32_t k = 1; k < n; ++k) {
                            const uint64_t r = root + uint64_t(point_bytes) * k;
                            put_real(point(k), (rest(r) - rest(root)) * mirror + x0);
                            put_real(point(k) + 4, (rest(r + 4) - rest(root + 4)) + y0);
                            put_real(point(k) + 8, (rest(r + 8) - rest(root + 8)) * mirror + z0);
                        }
                        for (uint32_t k = 0; k < n; ++k)
                            for (uint64_t o = 12; o < 24; o += 4) put_word(point(k) + o, 0);
                    }
                }
                for (uint32_t k = 1; k < n; ++k)
                    if (real(point(k) + 4) > y0 - droop_step * float(k))
                        put_real(point(k) + 16, real(point(k) + 16) - droop);
            }
        }
    }
    strand_history = std::move(history);
}

} // namespace game::vf
