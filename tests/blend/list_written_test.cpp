// What the board gathers while the V60 writes a display list: record ids
// from the record table (with a V60 whose registers the test sets), extra
// objects, the camera, visibility and rigs once per frame, and the markers.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "tests/blend/blend_fixture.h"

namespace {

using namespace blend_test;

constexpr uint32_t writer_pc = 0xFF1000;
constexpr uint32_t other_pc = 0xFF2000;
constexpr uint32_t stack = 0x50F000;
constexpr uint32_t record_low = 0x508000, record_high = 0x50C000;

test_support::video_game records_game{"m1records", [] {
    game::video_profile v;
    v.blend_frames = true;
    v.record_blending = true;
    v.cut_distance = 8.0f;
    v.record_range_low = record_low;
    v.record_range_high = record_high;
    v.camera_address = 0x501000;
    v.record_table = {
        {writer_pc, 3, 0xFF3333, 0, false, true},  // only when called from 0xFF3333
        {writer_pc, 4, 0, 0x10, false, false},
        {other_pc, 5, 0, 4, true, true},  // the record's address is in memory at r5 + 4
    };
    return v;
}()};

void put32(model1& m, uint32_t address, uint32_t value) { put_game_ram(m, address, value, 4); }

// The V60 writes one list word at `word`.
void write_word(model1& m, int list, uint32_t word, uint16_t value = 0) {
    m.write16(test_support::display_list_base + 0x10000u * list + 2 * word, value);
}

std::unique_ptr<model1> board(bool smooth = true) {
    auto m = records_game.make_board();
    m->set_smooth(smooth);
    m->cpu.reg[v60_device::R_SP] = stack;
    return m;
}

TEST(list_written, record_ids_from_the_record_table) {
    struct Case {
        const char* name;
        uint32_t pc, caller, r3, r4, r5, memory;
        uint32_t id;
        bool tracked;
    };
    const Case cases[] = {
        {"caller matches: register 3", writer_pc, 0xFF3333, 0x508100, 0x509000, 0, 0, 0x508100, true},
        {"other caller: the next entry, register 4 + 0x10", writer_pc, 0xFF4444, 0x508100, 0x509000, 0, 0,
         0x509010, false},
        {"indirect through r5 + 4", other_pc, 0, 0, 0, 0x502000, 0x50A000, 0x50A000, true},
        {"outside the record range", writer_pc, 0xFF3333, 0x50C000, 0, 0, 0, 1, true},
        {"below the record range", writer_pc, 0xFF4444, 0, 0x507FF0 - 0x20, 0, 0, 1, false},
        {"no entry for the PC", 0xFF9999, 0, 0x508100, 0x509000, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        auto m = board();
        m->cpu.reg[v60_device::R_PC] = c.pc;
        m->cpu.reg[3] = c.r3;
        m->cpu.reg[4] = c.r4;
        m->cpu.reg[5] = c.r5;
        put32(*m, stack, c.caller);
        if (c.r5) put32(*m, c.r5 + 4, c.memory);
        write_word(*m, 1, 0x1234);
        const list_bookkeeping& book = m->list_records.lists[1];
        ASSERT_EQ(book.records.size(), 32768u) << c.name;
        EXPECT_EQ(book.records[0x1234], c.id) << c.name;
        EXPECT_EQ(book.tracked[0x1234], c.tracked ? 1 : 0) << c.name;
        EXPECT_TRUE(m->list_records.lists[0].records.empty()) << c.name << ": only the written list";
    }
}

TEST(list_written, records_are_gathered_only_when_someone_needs_them) {
    struct Case {
        const char* name;
        bool smooth, recorder, marker_hook, record_blending;
        bool gathered;
    };
    const Case cases[] = {
        {"blending", true, false, false, true, true},
        {"blending without record blending", true, false, true, false, false},
        {"recording for replays", false, true, false, true, true},
        {"a marker hook alone", false, false, true, true, true},
        {"nobody", false, false, false, true, false},
    };
    for (const Case& c : cases) {
        game::video_profile profile = records_game.video();
        profile.record_blending = c.record_blending;
        auto m = board(c.smooth);
        m->video = &profile;
        m->recorder_on = c.recorder;
        if (c.marker_hook) m->callbacks.object_marker_1 = [](uint32_t) { return false; };
        m->cpu.reg[v60_device::R_PC] = writer_pc;
        m->cpu.reg[4] = 0x509000;
        write_word(*m, 0, 5);
        EXPECT_EQ(!m->list_records.lists[0].records.empty(), c.gathered) << c.name;
    }
}

TEST(list_written, extra_objects_may_move_to_another_word) {
    auto m = board(false);
    game::render_object o;
    o.polygon = 0x99;
    // The hook moves what it gives for word 10 to word 40; nothing for other words.
    m->callbacks.extra_objects = [o](uint32_t& word) {
        if (word != 10) return std::vector<game::render_object>{};
        word = 40 + 0x8000;  // the key is masked to the ring
        return std::vector<game::render_object>{o};
    };
    auto& extras = m->list_extras[0];
    extras[10].push_back(o);
    write_word(*m, 0, 10);
    EXPECT_EQ(extras.count(10), 0u) << "the old entry goes";
    ASSERT_EQ(extras.count(40), 1u);
    EXPECT_EQ(extras[40][0].polygon, 0x99u);

    // An empty answer for a word the hook moves clears the moved key too.
    m->callbacks.extra_objects = [](uint32_t& word) {
        if (word == 11) word = 40;
        return std::vector<game::render_object>{};
    };
    extras[11].push_back(o);
    write_word(*m, 0, 12);
    EXPECT_EQ(extras.count(40), 1u) << "an empty answer for an unmoved word leaves other keys";
    write_word(*m, 0, 11);
    EXPECT_TRUE(extras.empty());
}

// A hook with a gate is called only where the gate is open (its program
// counters by their low 12 bits, or anywhere while its word isn't 0); the
// written word's old entry goes either way. A hook assigned without a gate
// is called on every word.
TEST(list_written, gated_hook_is_called_only_where_its_gate_is_open) {
    auto m = board(false);
    constexpr uint32_t elsewhere = 0xFF2468;  // low 12 bits apart from writer_pc's
    game::render_object o;
    o.polygon = 0x77;
    uint32_t open_word = 0;
    game::pc_gate gate;
    gate.add(writer_pc);
    gate.open_while = &open_word;
    int calls = 0;
    m->callbacks.extra_objects = game::list_word_hook(gate, [&](uint32_t&) {
        ++calls;
        return std::vector<game::render_object>{o};
    });
    auto& extras = m->list_extras[0];
    struct Case {
        const char* name;
        uint32_t pc, open;
        bool called;
    };
    const Case cases[] = {
        {"a gate program counter", writer_pc, 0, true},
        {"elsewhere", elsewhere, 0, false},
        {"elsewhere, the gate's word set", elsewhere, 1, true},
    };
    for (const Case& c : cases) {
        calls = 0;
        open_word = c.open;
        extras.clear();
        extras[20].push_back(o);
        m->cpu.reg[v60_device::R_PC] = c.pc;
        write_word(*m, 0, 20);
        EXPECT_EQ(calls, c.called ? 1 : 0) << c.name;
        EXPECT_EQ(extras.count(20), c.called ? 1u : 0u) << c.name << ": the old entry goes";
    }

    m->callbacks.extra_objects = [&](uint32_t&) {
        ++calls;
        return std::vector<game::render_object>{};
    };
    calls = 0;
    m->cpu.reg[v60_device::R_PC] = elsewhere;
    write_word(*m, 0, 21);
    EXPECT_EQ(calls, 1) << "a hook without a gate";
}

// The board's map of extra objects drops a word's entry on each write by a
// bit per word; keys past the ring (a saved scene may hold any) must not
// alias the words' bits.
TEST(list_written, extras_map_keys_inside_and_past_the_ring) {
    list_extra_map extras;
    extras[5].resize(1);
    extras[0x8005].resize(2);
    EXPECT_EQ(extras.erase(0x8005), 1u);
    EXPECT_EQ(extras.count(5), 1u) << "the word's own entry stays";
    EXPECT_EQ(extras.erase(0x8005), 0u);
    extras[0x8005].resize(2);
    EXPECT_EQ(extras.erase(5), 1u);
    EXPECT_EQ(extras.erase(5), 0u);
    EXPECT_EQ(extras.count(0x8005), 1u) << "a key past the ring outlives its word's erase";
    extras.clear();
    extras[7].resize(1);
    EXPECT_EQ(extras.erase(7), 1u);
    EXPECT_TRUE(extras.empty());
}

TEST(list_written, camera_visibility_and_rigs_once_per_frame) {
    auto m = board();
    m->cpu.reg[v60_device::R_PC] = writer_pc;
    m->cpu.reg[4] = 0x509000;
    const matrix12 camera = yaw_camera(30, 1, 2, 3);
    for (int i = 0; i < 12; ++i) put32(*m, 0x501000 + 4 * i, std::bit_cast<uint32_t>(camera[i]));
    int rig_calls = 0, visibility_calls = 0;
    uint32_t asked_for = 0;
    m->callbacks.replay_camera_rigs = [&] {
        ++rig_calls;
        game::replay_camera_rig r;
        r.id = static_cast<uint32_t>(rig_calls);
        return std::vector<game::replay_camera_rig>{r};
    };
    m->callbacks.record_visibility_list = [&](uint32_t id) {
        ++visibility_calls;
        asked_for = id;
        return std::vector<game::record_visibility>{{id, {1, 2, 3}, true}};
    };
    m->frame_number = 7;
    for (uint32_t w = 0; w < 5; ++w) write_word(*m, 0, w);
    const list_gathering& got = m->list_records.gathered[0];
    EXPECT_EQ(rig_calls, 1);
    EXPECT_EQ(visibility_calls, 1);
    EXPECT_EQ(asked_for, 0x509010u);
    EXPECT_EQ(got.rigs_frame, 7);
    EXPECT_TRUE(got.camera_valid);
    EXPECT_EQ(got.camera, camera);

    m->frame_number = 8;
    m->cpu.reg[v60_device::R_PC] = 0xFF9999;  // no entry: nothing is fetched
    write_word(*m, 0, 6);
    EXPECT_EQ(rig_calls, 1);
    m->cpu.reg[v60_device::R_PC] = writer_pc;
    write_word(*m, 0, 7);
    write_word(*m, 0, 8);
    EXPECT_EQ(rig_calls, 2);
    EXPECT_EQ(visibility_calls, 2) << "emptied with the new frame, asked again";
    ASSERT_EQ(got.rigs.size(), 1u);
    EXPECT_EQ(got.rigs[0].id, 2u);

    // A view override gives the camera instead of game RAM, or says there is none.
    m->callbacks.view_override = [](int list) -> std::optional<std::array<float, 12>> {
        if (list == 0) return std::nullopt;
        return translation(5, 5, 5);
    };
    write_word(*m, 0, 9);
    EXPECT_FALSE(m->list_records.gathered[0].camera_valid);
    write_word(*m, 1, 9);
    EXPECT_TRUE(m->list_records.gathered[1].camera_valid);
    EXPECT_EQ(m->list_records.gathered[1].camera, translation(5, 5, 5));
}

TEST(list_written, markers_take_the_first_marked_object_and_restart_at_word_0) {
    auto m = board();
    m->cpu.reg[v60_device::R_PC] = writer_pc;
    m->callbacks.object_marker_1 = [](uint32_t id) { return id >= 0x509010; };
    m->callbacks.object_marker_2 = [](uint32_t id) { return id == 0x509030; };
    auto write_record = [&](uint32_t word, uint32_t record) {
        m->cpu.reg[4] = record - 0x10;
        write_word(*m, 0, word);
    };
    write_record(0, 0x509000);
    write_record(100, 0x509010);
    write_record(200, 0x509030);
    write_record(300, 0x509030);
    const list_bookkeeping& book = m->list_records.lists[0];
    EXPECT_EQ(book.marker_set, 3);
    EXPECT_EQ(book.marker, 100u);
    EXPECT_EQ(book.marker_2, 200u);

    write_record(0, 0x509000);
    EXPECT_EQ(book.marker_set, 0) << "a list starts again";
    write_record(400, 0x509030);
    EXPECT_EQ(book.marker_set, 3);
    EXPECT_EQ(book.marker, 400u);
}

TEST(list_written, a_recorded_frame_takes_records_and_the_camera) {
    auto m = board();
    m->cpu.reg[v60_device::R_PC] = writer_pc;
    m->callbacks.object_marker_2 = [](uint32_t id) { return id == 0x509100; };
    // Each matrix command is written with its own record.
    test_support::display_list l = objects_at({{0, 0, 10}, {0, 0, 20}});
    m->frame_number = 20;
    for (uint32_t w = 0; w < l.words.size(); ++w) {
        m->cpu.reg[4] = w < 34 ? 0x509000 - 0x10 : 0x509100 - 0x10;
        write_word(*m, 0, w, l.words[w]);
    }
    m->model1_listctl_w(1, 0x1F, 0xFFFF);
    m->record_frame(false);
    const logic_frame& f = m->current_frame;
    ASSERT_EQ(f.slots.size(), 3u);
    EXPECT_EQ(f.slots[1].record, 0x509000);
    EXPECT_EQ(f.slots[2].record, 0x509100);
    EXPECT_FALSE(f.slots[1].tracked);
    EXPECT_TRUE(f.slots[2].marker_2);
    EXPECT_TRUE(f.camera_valid) << "camera given, records present, record blending on";
}

} // namespace
