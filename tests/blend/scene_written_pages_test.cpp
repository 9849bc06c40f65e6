// The render-scene capture shares the pages of polygon, texture and character
// RAM that nobody wrote without reading them, so every way the machine writes
// those memories must note its pages: each writer is driven here between two
// captures and the second scene must hold what the memories hold. Then the
// cases where the notes are not believed: another previous scene, and a
// write that left no note.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "blend/render_scene.h"
#include "board/saved_state.h"
#include "rec/native.h"
#include "rec/runtime.h"
#include "tests/blend/scene_capture.h"
#include "tests/support/v60_asm.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace {

using namespace test_support;
using blend_test::scene_ptr;

video_game pages_game{"m1scenepages"};

using blend_test::capture;

// The first page of `memory` that differs from the scene's, or -1.
int stale_page(const page_vector& pages, const void* memory, std::size_t length) {
    if (!pages || pages->size() != length / scene_page_size) return 0;
    for (std::size_t p = 0; p < pages->size(); ++p)
        if (std::memcmp((*pages)[p]->data(), static_cast<const uint8_t*>(memory) + p * scene_page_size,
                        scene_page_size) != 0)
            return static_cast<int>(p);
    return -1;
}

// Every page of the three memories as the board holds them now.
void expect_scene_holds_memories(const model1& m, const model1::render_scene& scene, const std::string& how) {
    const auto& r = m.render_memories;
    EXPECT_EQ(stale_page(scene.polygon_pages, r.polygon_ram.data(), r.polygon_ram.size() * 4), -1) << how;
    EXPECT_EQ(stale_page(scene.texture_pages, r.texture_ram.data(), r.texture_ram.size() * 2), -1) << how;
    const auto& c = m.tile_memory.character_ram;
    EXPECT_EQ(stale_page(scene.character_pages, c.data(), c.size() * 2), -1) << how;
}

// A V60 program that writes two character RAM pages, then idles.
std::vector<uint8_t> character_writer() {
    using namespace v60asm;
    assembler a(0x1000);
    a.op("mov.h", imm_long(0x5A5A), at(character_ram_base + 0x12468));
    a.op("mov.w", imm_long(0x12345678), at(character_ram_base + 0x41000));
    label idle = a.bind_new();
    a.branch("br", idle);
    return v60asm::boot_image(a.bytes(), 0x1000);
}

// Data commands that reach far into texture and polygon RAM (past the
// pages a capture's rolling check looks at first).
display_list data_commands(uint32_t value) {
    display_list l;
    l.texture_data(0x40000 + 0x30000, {static_cast<uint16_t>(value), 7, 8})
        .polygon_data(0x800000 + 0x123456, {value, value + 1})
        .polygon_data(0x800000 + 0x3FFFFF, {value})
        .end();
    return l;
}

void run_data_commands(model1& m, uint32_t value, bool walk) {
    poke_display_list(m, 0, data_commands(value));
    m.model1_listctl_w(1, 0x1F, 0xFFFF);  // the list is complete
    if (walk) {
        bitmap_rgb32 picture(496, 384, 0xFF000000u);
        m.tgp_render(picture, rectangle::of(picture), 0);
    } else {
        m.screen_vblank_model1(1);  // the vertical-blank scan
    }
}

void run_recompiled_frame(model1& m) {
    rec::context ctx;
    ctx.attach(m.cpu, "test");
    rec::hints map;
    map.entries.insert(uint32_t(m.cpu.reset_address));
    map.entries.insert(0x1000);
    rec::native_stats stats;
    ASSERT_TRUE(rec::build_native(rec::read_program_image(m.cpu), map, &stats));
    EXPECT_GT(stats.functions, 0u);
    m.v60_slice_runner = [&](int c) { ctx.run(c); };
    m.run_frame();
    m.v60_slice_runner = nullptr;
}

TEST(SceneWrittenPages, EveryWriterIsSeenByTheNextCapture) {
    struct writer {
        const char* name;
        std::function<void(model1&)> before;  // before the first capture
        std::function<void(model1&)> write;   // between the two
    };
    const auto nothing = [](model1&) {};
    const writer writers[] = {
        {"V60 interpreter, character RAM", nothing, [](model1& m) { m.run_frame(); }},
        {"recompiled V60, character RAM", nothing, run_recompiled_frame},
        {"display-list scan, texture and polygon RAM", nothing,
         [](model1& m) { run_data_commands(m, 0x1111, false); }},
        {"display-list walk, texture and polygon RAM", nothing,
         [](model1& m) { run_data_commands(m, 0x2222, true); }},
        {"saved state loaded", nothing,
         [](model1& m) {
             auto other = pages_game.make_board();
             run_data_commands(*other, 0x3333, false);
             poke_character(*other, 0x30001, 0x4444);
             model1::simulation_state state;
             ASSERT_TRUE(other->save_simulation_state(state, false));
             ASSERT_TRUE(m.load_simulation_state(state, false));
         }},
        {"kept picture swapped in",
         [](model1& m) {
             m.keep_still();
             poke_character(m, 0x2F000, 0x5555);
         },
         [](model1& m) { m.swap_still(); }},
        {"video started again", [](model1& m) { run_data_commands(m, 0x6666, false); },
         [](model1& m) { m.video_start(); }},
    };
    for (const writer& w : writers) {
        auto m = pages_game.make_board({}, false, character_writer());
        w.before(*m);
        const auto first = capture(*m, nullptr);
        w.write(*m);
        ASSERT_EQ(m->scanline, 0) << w.name;
        const auto second = capture(*m, first);
        ASSERT_TRUE(first && second) << w.name;
        EXPECT_TRUE(second->polygon_pages != first->polygon_pages || second->texture_pages != first->texture_pages ||
                    second->character_pages != first->character_pages)
            << w.name << ": the write changed nothing";
        expect_scene_holds_memories(*m, *second, w.name);
        const auto third = capture(*m, second);
        EXPECT_EQ(third->polygon_pages, second->polygon_pages) << w.name << ": nothing written since";
        EXPECT_EQ(third->texture_pages, second->texture_pages) << w.name;
        EXPECT_EQ(third->character_pages, second->character_pages) << w.name;
    }
}

TEST(SceneWrittenPages, NotesAreOnlyBelievedAgainstTheVectorTheyWereClearedWith) {
    auto m = pages_game.make_board();
    const auto first = capture(*m, nullptr);
    run_data_commands(*m, 0x7777, false);
    poke_character(*m, 0x30000, 0x7777);
    const auto second = capture(*m, first);
    // Nothing written since the second capture, but the first holds the old
    // pages: going on from the first must compare.
    const auto branch = capture(*m, first);
    expect_scene_holds_memories(*m, *branch, "captured again after the first scene");
    EXPECT_EQ((*branch->polygon_pages)[0x48D], (*second->polygon_pages)[0x48D]) << "found again by content";
}

TEST(SceneWrittenPages, AWriteWithoutANoteIsFoundAndTheNotesAreDropped) {
    struct check {
        const char* name;
        bool every_page;
        int captures_at_most;  // until the stale page is found
    };
    const check checks[] = {
        {"M1_CHECK_SCENE_PAGES set", true, 1},
        {"the rolling check", false, 128 / 4},
    };
    for (const check& c : checks) {
        if (c.every_page) ::setenv("M1_CHECK_SCENE_PAGES", "1", 1);
        auto m = pages_game.make_board();
        auto scene = capture(*m, nullptr);
        m->tile_memory.character_ram[0x30000] = 0x1234;  // past the board's notes
        const std::size_t stale = 0x30000 * 2 / scene_page_size;
        int captures = 0;
        std::string log;
        while (captures < 128 && (*scene->character_pages)[stale]->at(0) != 0x34) {
            testing::internal::CaptureStderr();
            scene = capture(*m, scene);
            log += testing::internal::GetCapturedStderr();
            ++captures;
        }
        ::unsetenv("M1_CHECK_SCENE_PAGES");
        EXPECT_LE(captures, c.captures_at_most) << c.name;
        EXPECT_NE(log.find("replay scene character-pages page 96 changed without a write note"), std::string::npos)
            << c.name << ": " << log;
        expect_scene_holds_memories(*m, *scene, c.name);
        // From then on every page of that memory is compared: another
        // silent write is in the very next scene.
        m->tile_memory.character_ram[0x10000] = 0x99;
        scene = capture(*m, scene);
        expect_scene_holds_memories(*m, *scene, std::string(c.name) + ", then another silent write");
    }
}

} // namespace
