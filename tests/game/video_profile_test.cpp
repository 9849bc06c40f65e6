/*
 * Checks that destroying a video profile gives back the memory of its lists but leaves its plain
 * settings, and that the world object filter accepts an id found in a range or in the list of
 * single ids.
 */
#include <gtest/gtest.h>

#include "game/video_profile.h"

namespace {

TEST(video_profile, destroy_releases_every_sequence_and_keeps_the_rest) {
    game::video_profile v;
    v.foreground_objects = {1};
    v.hud_objects = {2};
    v.hud_translations = {{1.0f, 2.0f, -1}};
    v.hud_viewports = {{3.0f, 4.0f, 1}};
    v.hud_codes = {{0x1180, 0x11BC}};
    v.wide_entries = {{7, 1, 3}};
    v.sky_list = {{"beginner", 0x1118029, 0}};
    v.colour_fills = {{1, 2, 3, 4}};
    v.record_table = {{0x1234, 5, 0, 8, true, false}};
    v.world_object_ids = {9};
    v.default_fps = 60;
    v.cut_distance = 8.0f;
    game::video_profile_destroy(v);
    // Capacity is summed rather than size, because clearing a vector empties it but keeps its
    // memory.
    EXPECT_EQ(v.foreground_objects.capacity() + v.hud_objects.capacity() + v.hud_translations.capacity() +
                  v.hud_viewports.capacity() + v.hud_codes.capacity() + v.wide_entries.capacity() +
                  v.sky_list.capacity() + v.colour_fills.capacity() + v.record_table.capacity() +
                  v.world_object_ids.capacity(),
              0u);
    EXPECT_EQ(v.default_fps, 60u);
    EXPECT_EQ(v.cut_distance, 8.0f);
    game::video_profile_destroy(v);  // twice is harmless (exit handlers may meet an emptied profile)
}

TEST(video_profile, world_object_filter) {
    game::video_profile v;
    EXPECT_FALSE(game::object_filter_contains(v, 0)) << "all zero: no world objects";
    // The values are six pairs, each from a first id up to but not including the second. Empty
    // pairs in the middle must not end the search before 0x900.
    v.world_object_ranges = {0x100, 0x200, 0, 0, 0, 0, 0, 0, 0, 0, 0x900, 0x901};
    v.world_object_ids = {0x555};
    struct Case {
        uint32_t id;
        bool world;
    } cases[] = {{0x100, true}, {0x1FF, true}, {0x200, false}, {0xFF, false},
                 {0x900, true}, {0x901, false}, {0x555, true}, {0, false}};
    for (const Case& c : cases) EXPECT_EQ(game::object_filter_contains(v, c.id), c.world) << std::hex << c.id;
}

} // namespace
