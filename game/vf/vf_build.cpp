// The build-up of made fighters: a player's fighter that changes to a made
// fighter doesn't simply appear, the video effects build it up group of
// parts by group of parts, from the feet to the head and hair. Once a frame
// each player's fighter is followed: its part models are collected, a made
// fighter's models get their build group and polygon count, and the frame
// at which the build-up starts is set. The outgoing fighter's look is kept
// for a few frames so that its colours don't jump.
#include "game/vf/vf_random.h"

#include <cstdio>
#include <cstdlib>

namespace game::vf {

namespace {

constexpr int64_t build_lasts = 101;      // frames from the start to the end of a build-up
constexpr int64_t build_lead = 8;         // frames from the change to the start
constexpr int64_t outgoing_frames = 12;   // the outgoing look is kept this long
constexpr uint32_t part_list_entries = 32;

// The single parts of each build group, feet first; 0 ends a group's list.
constexpr std::array<std::array<uint32_t, 5>, 8> build_group_parts{{
    {62, 74},
    {58, 70},
    {54, 66},
    {50},
    {18, 14},
    {26, 38},
    {30, 42},
    {34, 46, 118, 122, 126},  // after the two part lists
}};
constexpr int head_group = 8;

int64_t build_delay() {
    static const int64_t delay = [] {
        const char* text = std::getenv("VF_BUILD_DELAY");
        return text ? int64_t(std::strtoll(text, nullptr, 10)) : int64_t(0);
    }();
    return delay;
}

} // namespace

void gameplay_state::random_fighter_build(bool at_select) {
    const std::vector<uint8_t>& ram = machine.backup_ram;
    if (ram.size() < 0x1F00) return;
    const bool nobody = ram.size() < 0x7505 || !(ram_bit(machine, player_flags[0], 0x08) || ram_bit(machine, player_flags[1], 0x08));
    const bool after_select = !at_select && build_was_at_select;
    build_was_at_select = at_select;
    static const bool no_build = env_set("VF_NO_BUILD");
    static const bool log = env_set("VF_RANDLOG");
    const int64_t frame = int64_t(machine.frame_number);
    const std::vector<uint8_t>& image = program_image(machine);

    for (int p = 0; p < 2; ++p) {
        const std::size_t pi = std::size_t(p);
        const uint32_t r = ram_u32(machine, record_word[p]);
        if (after_select) build_record[pi] = 0;  // each fighter builds up again at the fight's start
        if (build_start[pi] != -1 && frame - build_start[pi] >= build_lasts) {
            build_start[pi] = -1;
            build_models[pi].clear();
        }
        if (r == build_record[pi]) continue;

        if (build_record[pi] != 0 && !after_select) {
            const uint32_t old = build_record[pi];
            outgoing_look& look = outgoing_looks[pi];
            look.record = old;
            look.until = frame + outgoing_frames;
            look.models = part_models[pi];
            const auto value = outfit_value.find(old);
            look.outfit_value = value != outfit_value.end() ? value->second : -1.0f;
            const auto theme = outfit_theme.find(old);
            look.outfit_theme = theme != outfit_theme.end() ? theme->second : 0;
            const auto histogram = outfit_histograms.find(old);
            look.histogram = histogram != outfit_histograms.end() ? histogram->second : outfit_histogram{};
            const auto skin = skin_samples.find(old);
            look.skin_in_use = skin != skin_samples.end() && skin->second.count != 0;
            look.skin = look.skin_in_use ? skin->second : skin_sample{};
        }
        if (log && r >> 16 == 0x00FD) {
            const auto name = random_names.find(r);
            std::fprintf(stderr, "BLOCK pl%d %06x %s frame %llu\n", p, r,
                         name != random_names.end() ? name->second.c_str() : "-", static_cast<unsigned long long>(frame));
        }
        build_record[pi] = r;
        build_start[pi] = -1;
        build_models[pi].clear();
        part_models[pi].clear();
        if (r >> 16 != 0x00FD) continue;

        const bool made = !no_build && !nobody && random_names.contains(r);
        const auto add = [&](uint32_t part, int group) {
            const uint32_t polygon = part_polygon(image, part);
            if (polygon == 0) return false;
            part_models[pi].insert(polygon);
            if (made) build_models[pi].try_emplace(polygon, build_model{group, part_polygon_count(machine, part)});
            return true;
        };
        const auto field = [&](uint32_t offset) { return image_word(image, uint64_t(r) + offset); };
        for (int g = 0; g < int(build_group_parts.size()); ++g) {
            if (g == 7)
                for (const uint32_t at : extra_lists_at)
                    if (const uint32_t list = field(at); list >> 16 == 0x00FD)
                        for (uint32_t k = 0; k < part_list_entries; ++k) add(image_word(image, uint64_t(list) + 4 * k), g);
            for (const uint32_t offset : build_group_parts[std::size_t(g)])
                if (offset) add(field(offset), g);
        }
        if (const uint32_t head = field(head_pointer_at); head >> 16 == 0x00F8 || head >> 16 == 0x00FD)
            for (uint32_t k = 0; k < 121 && add(image_word(image, uint64_t(head) + 64 + 4 * k), head_group); ++k) {
            }
        add(field(head_part_at), head_group);
        std::vector<uint32_t> strands;
        strand_polys(p, strands);
        for (const uint32_t polygon : strands) {
            part_models[pi].insert(polygon);
            if (made) build_models[pi].try_emplace(polygon, build_model{head_group, polygon_count_at(machine, polygon)});
        }

        if (!made || at_select) continue;
        if (ram.size() >= 0x7601 && !ram_bit(machine, player_flags[p], 0x08) && fight_on) {
            // A CPU fighter builds up only when first met in a fight.
            if (!fight_built.insert(r).second) continue;
        }
        build_start[pi] = frame + build_delay() + build_lead;
        if (log)
            std::fprintf(stderr, "BUILD pl%d %06x frame %llu: %zu models\n", p, r, static_cast<unsigned long long>(frame),
                         build_models[pi].size());
    }
}

} // namespace game::vf
