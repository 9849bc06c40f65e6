// Loading render scenes: a scene captured on one machine loads on a playback
// machine into the same state and the same picture, a second load of it
// decompresses nothing, and scenes that do not fit are refused.
#include <gtest/gtest.h>

#include <string>

#include "blend/render_scene.h"
#include "tests/blend/scene_capture.h"
#include "tests/support/end_to_end_game.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace {

using blend_test::scene_ptr;

// A board runs the end-to-end game and is captured, and load_render_scene puts the scene into a
// second board; it returns an empty string or the reason for a refusal. restored_state turns what
// a load puts back into byte vectors, so that two boards, or one board before and after, can be
// compared piece by piece. Blending needs this profile on the game and set_smooth on the board,
// called before the frames run or the scene is loaded. Other tests count the work of the decode
// cache, force refusals and read logic streams back.
game::video_profile blending_profile() {
    game::video_profile v;
    v.blend_frames = true;
    return v;
}

test_support::video_game load_game{"m1sload", blending_profile()};
test_support::video_game other_load_game{"m1sload2"};

// Built at the first call and shared by every later one, so the boards of all tests get the same
// polygons and program.
const test_support::end_to_end_game& test_game() {
    static const test_support::end_to_end_game game = test_support::build_end_to_end_game();
    return game;
}

// A playback machine running the end-to-end game (its picture rules, which
// draw only some tile layers, then hold on both sides of the comparison).
std::unique_ptr<model1> racing_board(const test_support::video_game& g = load_game) {
    return g.make_board(test_game().polygons, true, test_game().program);
}

// With playback on this is the board racing_board makes for load_game. The refusal test turns it
// off to get a machine that must not accept scenes.
std::unique_ptr<model1> playback_board(bool playback = true) {
    return load_game.make_board(test_game().polygons, playback, test_game().program);
}

using blend_test::capture;

// Everything a scene restores, as bytes: the presentation and logic streams
// the capture writes, and the memories.
std::vector<std::vector<uint8_t>> restored_state(const model1& m) {
    std::vector<std::vector<uint8_t>> s;
    s.push_back(presentation_stream(m).bytes);
    for (const logic_frame* f : {&m.previous_frame, &m.current_frame, &m.older_frame}) s.push_back(logic_stream(*f).bytes);
    // Copies a memory as raw bytes whatever the width of its elements: the length is the element
    // count times the element size.
    auto bytes = [&](const auto& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(v.data());
        s.emplace_back(p, p + v.size() * sizeof(v[0]));
    };
    bytes(m.backup_ram);
    bytes(m.work_ram);
    bytes(m.render_memories.polygon_ram);
    bytes(m.render_memories.texture_ram);
    bytes(m.tile_memory.character_ram);
    bytes(m.tile_memory.tile_ram);
    return s;
}

// One name for each entry of restored_state, in the same order: one presentation, three logic
// frames and six memories make ten. An entry added there needs a name here, because
// expect_same_state indexes this array by the entry number.
constexpr const char* state_names[] = {"presentation", "previous frame", "current frame", "older frame", "NVRAM",
                                       "work RAM", "polygon RAM", "texture RAM", "character RAM", "tile RAM"};

void expect_same_state(const model1& a, const model1& b, const std::string& what) {
    const auto sa = restored_state(a), sb = restored_state(b);
    // Compared inside EXPECT_TRUE so that a mismatch reports the name of the piece and not the
    // contents of whole memories.
    for (std::size_t i = 0; i < sa.size(); ++i) EXPECT_TRUE(sa[i] == sb[i]) << what << ": " << state_names[i];
}

TEST(scene_load, restores_the_state_and_the_picture_of_the_capturing_machine) {
    for (const bool blending : {false, true}) {
        const std::string name = blending ? "blending on" : "blending off";
        auto a = racing_board();
        // Comes before the frames run, because with blending off the board keeps no logic frames
        // to capture.
        a->set_smooth(blending);
        for (int frame = 0; frame < 8; ++frame) a->run_frame();
        // Something in the 3D memories and in NVRAM that the game does not write.
        a->render_memories.polygon_ram[0x1234] = 0xDEADBEEF;
        a->render_memories.texture_ram[0x777] = 0x5A5A;
        a->backup_ram[17] = 0x99;
        // Half a frame before the counter: at frame number 8 this asks for the picture at 7.5. The
        // second board is asked for the same time, or the pictures could not match.
        const double t = double(a->frame_number) - 0.5;
        if (blending) a->render_smooth(t, true);
        const std::vector<uint32_t> shown = a->frame_picture.pixels;
        const scene_ptr scene = capture(*a);
        ASSERT_TRUE(scene) << name;

        auto b = playback_board();
        b->set_smooth(blending);
        ASSERT_EQ(b->load_render_scene(*scene), "") << name;
        expect_same_state(*a, *b, name);
        if (blending) b->render_smooth(t, true);
        // For a person: the picture the playback machine drew.
        test_support::write_png(b->frame_picture,
                                testing::TempDir() + (blending ? "scene_load_blended.png" : "scene_load.png"));
        // With blending off the test draws nothing on the second board, so the load itself must
        // have produced this picture; with blending on, render_smooth drew it from the restored
        // logic frames.
        EXPECT_TRUE(b->frame_picture.pixels == shown) << name << ": the picture drawn again";
        // The count equals the size only when every pixel has the colour of the first one.
        EXPECT_NE(std::count(shown.begin(), shown.end(), shown[0]), std::ptrdiff_t(shown.size())) << name << ": a blank picture proves nothing";
    }
}

TEST(scene_load, a_second_load_decompresses_nothing) {
    auto a = racing_board();
    a->set_smooth(true);
    for (int frame = 0; frame < 6; ++frame) a->run_frame();
    const scene_ptr first = capture(*a);
    auto b = playback_board();
    b->set_smooth(true);
    ASSERT_EQ(b->load_render_scene(*first), "");
    const auto pages = b->decode_cache->pages_expanded, frames = b->decode_cache->frames_decoded;
    // Both counters must have moved in the first load. Otherwise the equalities after the second
    // load would hold even if nothing were ever counted.
    EXPECT_GT(pages, 0u);
    EXPECT_GT(frames, 0u);
    const auto state = restored_state(*b);
    const uint64_t palette = b->palette_revision;

    ASSERT_EQ(b->load_render_scene(*first), "");
    EXPECT_EQ(b->decode_cache->pages_expanded, pages) << "every RAM page copied from the cache";
    EXPECT_EQ(b->decode_cache->frames_decoded, frames) << "every logic frame taken as decoded";
    EXPECT_TRUE(restored_state(*b) == state) << "the same state again";
    EXPECT_EQ(b->palette_revision, palette) << "the same palette keeps its revision";

    // One more machine frame changes a few work-RAM pages only.
    a->run_frame();
    const scene_ptr next = capture(*a, first);
    ASSERT_EQ(b->load_render_scene(*next), "");
    EXPECT_GT(b->decode_cache->pages_expanded, pages);
    // The counter runs on across loads, so the difference is what this load expanded. It must stay
    // below half the number of work RAM pages: with 64 pages, below 32.
    EXPECT_LT(b->decode_cache->pages_expanded - pages, a->work_ram.size() / scene_page_size / 2);
    expect_same_state(*a, *b, "the next scene");
}

TEST(scene_load, refuses_scenes_that_do_not_fit) {
    auto a = racing_board();
    a->run_frame();
    const scene_ptr scene = capture(*a);
    auto other = racing_board(other_load_game);
    other->run_frame();
    const scene_ptr foreign = capture(*other);
    auto shorter_board = racing_board();
    shorter_board->run_frame();
    // Shortened after the frame has run, so the game still runs on its full memory and only the
    // captured scene is short.
    shorter_board->work_ram.resize(shorter_board->work_ram.size() - 4096);
    const scene_ptr shorter = capture(*shorter_board);
    auto with_settings = racing_board();
    with_settings->callbacks.save_render_settings = [] { return std::vector<uint8_t>{1, 2}; };
    with_settings->run_frame();
    const scene_ptr settings = capture(*with_settings);
    // Otherwise a default scene. The matching game id gets it past the first check, so that the
    // missing RAM is what refuses it.
    auto no_ram = std::make_shared<model1::render_scene>();
    no_ram->game = a->game_id;

    struct Case {
        const char* name;
        scene_ptr scene;
        bool playback;
        const char* message;
        bool unchanged;  // refused before anything was put back
    };
    const Case cases[] = {
        {"another game's scene", foreign, true, "replay scene requires a matching presentation machine", true},
        {"not a playback machine", scene, false, "replay scene requires a matching presentation machine", true},
        {"no RAM", no_ram, true, "replay scene RAM is unavailable", true},
        {"work RAM 4096 bytes short", shorter, true, "replay scene RAM size differs", false},
        {"settings bytes and no hook to take them", settings, true, "replay scene state is invalid", false},
    };
    for (const Case& c : cases) {
        // A new board for each case, since a refusal that comes late may leave the board partly
        // loaded.
        auto b = playback_board(c.playback);
        const auto before = restored_state(*b);
        EXPECT_EQ(b->load_render_scene(*c.scene), c.message) << c.name;
        if (c.unchanged) {
            EXPECT_TRUE(restored_state(*b) == before) << c.name;
        }
    }

    auto b = playback_board();
    std::vector<uint8_t> taken;
    b->callbacks.load_render_settings = [&](const std::vector<uint8_t>& bytes) {
        taken = bytes;
        return true;
    };
    EXPECT_EQ(b->load_render_scene(*settings), "");
    EXPECT_EQ(taken, (std::vector<uint8_t>{1, 2}));
    // The hook's answer decides: the same bytes that loaded with true are refused with false.
    b->callbacks.load_render_settings = [](const std::vector<uint8_t>&) { return false; };
    EXPECT_EQ(b->load_render_scene(*settings), "replay scene state is invalid") << "the module refuses them";
}

TEST(scene_load, keeps_layer_caches_the_module_allows_unless_their_layer_slides) {
    auto a = racing_board();
    a->run_frame();
    tile_slide slide;
    slide.frame = 3;
    a->tile_slides[6] = {slide};
    const scene_ptr scene = capture(*a);
    auto b = playback_board();
    // Layer 0 gets the policy that does not keep its cache across a load; the other layers get the
    // one that does. Layer 6 is among those, so only its slide in the scene can drop it.
    b->callbacks.layer_cache_policy = [](int layer, bool) {
        return layer == 0 ? game::tile_cache_policy::tile_video_decides : game::tile_cache_policy::on_revision;
    };
    b->frame_output = false;  // no redraw: the caches stay as the load left them
    // 5 stands for a cache that has been drawn. Below, -1 shows that the load dropped it and 5
    // that it was left alone.
    for (auto& c : b->layer_caches) c.drawn_frame = 5;
    ASSERT_EQ(b->load_render_scene(*scene), "");
    for (int layer = 0; layer < 8; ++layer)
        EXPECT_EQ(b->layer_caches[layer].drawn_frame, layer == 0 || layer == 6 ? -1 : 5) << "layer " << layer;
    EXPECT_EQ(b->active_sky, nullptr);
    EXPECT_EQ(b->sky_candidate, nullptr);
}

} // namespace

namespace {

TEST(scene_load, makes_the_missing_logic_frame_for_a_camera_that_follows_a_rig) {
    auto a = racing_board();
    for (int frame = 0; frame < 3; ++frame) a->run_frame();
    ASSERT_TRUE(a->current_frame.list.empty()) << "blending off: no logic frame is kept";
    const scene_ptr scene = capture(*a);
    for (const bool follows_rig : {false, true}) {
        auto b = playback_board();
        // Set before the load, because the load looks at the camera to decide whether a logic
        // frame has to be made.
        ASSERT_TRUE(b->set_replay_camera(model1::replay_camera{{}, 0, false, 0, follows_rig}));
        ASSERT_EQ(b->load_render_scene(*scene), "");
        EXPECT_EQ(b->current_frame.list.empty(), !follows_rig) << (follows_rig ? "follows a rig" : "a posed camera");
        EXPECT_EQ(b->frame_number, a->frame_number) << "the frame counter is put back";
        if (follows_rig) {
            // The frame is made from the restored display list, as the scene itself brought an
            // empty one.
            EXPECT_EQ(b->current_frame.list, b->display_lists[0]);
        }
    }
}

} // namespace

namespace {

// Every member a logic stream carries, with values that differ from the
// defaults, reads back into the same stream; a cut stream is a misfit.
TEST(scene_load, logic_streams_read_back_whole) {
    logic_frame f;
    f.list.assign(32768, 7);
    f.hash = 0x1122334455667788;
    f.frame = 42;
    f.scroll_x = 3;
    f.scroll_y = 4;
    object_slot s;
    s.matrix[9] = 5.0f;
    s.models = {0x100, 0x200};
    game::render_object o;
    o.polygon = 0x300;
    o.has_matrix = o.has_bounds = o.has_light = true;
    o.identity = 9;
    s.extras = {o};
    s.far_objects = {o, o};
    s.visibility = {77, {1, 2, 3}, true};
    s.has_visibility = s.retained = s.has_light = s.overlay = s.hud = s.marker_1 = s.marker_2 = s.tracked = true;
    s.light = {0, 1, 0};
    s.record = 0x500123;
    // The second slot keeps its defaults, so a full slot and an empty one both pass through the
    // stream.
    f.slots = {s, object_slot{}};
    f.view_zooms[{1, 2, 3, 4, 5, 6, 7, 8}] = {1.5f, 2.5f, false};
    f.visibility = {{8, {4, 5, 6}, false}};
    f.object_count = 2;
    f.has_overlay = f.stopping = f.camera_valid = true;
    f.move = 0.25;
    f.stop_move = 0.5;
    f.camera[4] = 1.0f;
    f.turn_orientation = {1, 0, 0, 0};
    f.turn_smoothed = {0.1f, 0.2f, 0.3f};
    f.turn_state = 2;
    f.turn_hold = 3;
    f.turn = {0.4f, 0.5f, 0.6f};
    f.motion = {motion_record{}, motion_record{}};
    f.motion[1].id = 12;
    f.rigs.resize(2);
    f.rigs[1].id = 30;
    f.rigs[1].has_car_matrix = true;

    const std::vector<uint8_t> bytes = logic_stream(f).bytes;
    logic_frame back;
    scene_reader whole(bytes);
    ASSERT_TRUE(read_logic_stream(whole, back));
    // The frames are compared by writing the second one out again, so the check covers what
    // logic_stream writes.
    EXPECT_TRUE(logic_stream(back).bytes == bytes);

    // Each value is the number of bytes taken off the end, not the length kept. Even one missing
    // byte must make the read fail.
    for (const std::size_t cut : {std::size_t{1}, bytes.size() / 2, std::size_t{100}}) {
        scene_reader shorter(bytes.data(), bytes.size() - cut);
        EXPECT_FALSE(read_logic_stream(shorter, back)) << "cut by " << cut;
    }
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    scene_reader extra(longer);
    EXPECT_FALSE(read_logic_stream(extra, back)) << "a byte left over";
}

} // namespace

namespace {

// A load puts the 3D memories back whole, so a capture of the loaded board
// that shares pages with its own earlier scene must not keep stale ones.
TEST(scene_load, a_loaded_board_captures_what_it_loaded) {
    auto a = racing_board();
    a->run_frame();
    a->render_memories.polygon_ram[0x20000] = 0x600DF00D;
    a->render_memories.texture_ram[0x30000] = 0x1234;
    const scene_ptr from_a = capture(*a);
    auto b = playback_board();
    // Taken before the load, so its pages lack the two values set on the first board. Passing it
    // as the earlier scene below gives the capture old pages it could wrongly share.
    const scene_ptr own = capture(*b);
    ASSERT_EQ(b->load_render_scene(*from_a), "");
    const scene_ptr after = capture(*b, own);
    // A third board reads the scene, so the values found in it can only have come through the
    // second capture.
    auto c = playback_board();
    ASSERT_EQ(c->load_render_scene(*after), "");
    EXPECT_EQ(c->render_memories.polygon_ram[0x20000], 0x600DF00Du);
    EXPECT_EQ(c->render_memories.texture_ram[0x30000], 0x1234);
    expect_same_state(*a, *c, "loaded, captured and loaded again");
}

} // namespace
