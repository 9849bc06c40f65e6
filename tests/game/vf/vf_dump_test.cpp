// Virtua Fighter's part dump on the synthetic image: the first player's
// record is LAU's, whose part at +18 is replaced by a triangle and a quad;
// the lines are checked as text and parsed as JSON by python3.
#include "game/vf/vf_game.h"

#include "board/model1.h"
#include "render3d/view.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/vf_fighter_scene.h"
#include "tests/support/vf_image.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace test_support;
namespace fs = std::filesystem;

// Address in the program image of the record that the scene makes player 1's; the offsets 18 and
// 26 added to it are where the pointers to two of its parts stand.
constexpr uint32_t lau = 0xFD2F45;
constexpr uint32_t dump_frame = 5;

// The mask drops bit 23. The dump prints that bit for a model in polygon RAM, as the last test
// expects with `top | 0x800000`, while a ROM model is pushed and printed without it.
uint32_t part_polygon(const std::vector<uint8_t>& image, uint32_t pointer) { return vf_u32(image, pointer + 8) & 0x7FFFFF; }

struct dump_scene {
    synthetic_machine m;
    game::vf::gameplay_state& s;
    uint32_t torso = 0, head_piece = 0;

    // Static because it runs in the constructor's initialiser for `m`, before any member exists;
    // the model has to be in the image when the machine is built from it.
    static synthetic_machine make() {
        vf_image image = make_vf_image();
        const uint32_t torso = part_polygon(image.program, vf_u32(image.program, lau + 18));
        // The nines fill the triangle's second point, which a triangle doesn't use: they must not
        // turn up in the dump, where the first point is repeated instead.
        const uint32_t f = std::bit_cast<uint32_t>(1.0f), h = std::bit_cast<uint32_t>(0.5f), two = std::bit_cast<uint32_t>(2.0f),
                       nine = std::bit_cast<uint32_t>(9.0f);
        // Points (0,0,0), (1,0,0); a triangle to (0.5,1,0), link 1; a quad to
        // (0,2,0), (1,2,0), link 3, with the next texture.
        place_words(image.polygons, torso,
                    {0, 0, 0, f, 0, 0,                                //
                     2u | 1u << 8, 0, 0, 0, h, f, 0, nine, nine, nine,  //
                     1u | 3u << 8 | 1u << 12, 0, 0, 0, 0, two, 0, f, two, 0,  //
                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        return synthetic_machine("vf", {.polygons = std::move(image.polygons), .program = std::move(image.program)});
    }

    explicit dump_scene(const std::string& setting) : m(make()), s(*game::vf::state_of(m.machine())) {
        const std::vector<uint8_t>& image = m->rom_regions[model1::regions::maincpu];
        torso = part_polygon(image, vf_u32(image, lau + 18));
        // Entry 2 of the word list at +0x40 behind the record's head pointer, which is why its
        // line is tagged "h2".
        head_piece = part_polygon(image, vf_u32(image, vf_u32(image, lau + vf_head_pointer_at) + 0x40 + 4 * 2));
        s.dump = game::vf::part_dump::from_setting(setting.c_str());
        m.poke32(0x4006B0, lau);
        // Texture 0x40010 leads to word 0x10 here, whose 5 selects palette entry 0x1005 (0x1234).
        // The quad moves on to word 0x11, whose 6 selects 0x1006 (0x7C00).
        m->render_memories.texture_ram[0x10] = 5;
        m->render_memories.texture_ram[0x11] = 6;
        m->palette_ram[0x1005] = 0x1234;
        m->palette_ram[0x1006] = 0x7C00;
        vf_place(m.machine(), vf_at(1, 2, 3));
    }
    // Calls the object callback directly, with polygon ROM as the base, so a test decides which
    // model is drawn on which frame without running the game.
    void push(uint32_t polygon, uint32_t texture = 0x40010) {
        m->callbacks.effects_for_object(0, texture, polygon, 0,
                                        reinterpret_cast<const float*>(m->rom_regions[model1::regions::polygons].data()));
    }
};

// A missing file gives an empty string, so the caller's text checks fail instead of throwing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each line a JSON object with the dump's keys and 4-point polygon entries.
void expect_json_lines(const fs::path& path, int lines) {
    // A failed assert, a line that is not JSON or a missing python3 all give a non-zero exit
    // status and so fail the test. The first four numbers of a polygon entry are indices into the
    // line's own "p" list; the fifth is the colour.
    const std::string check = "python3 -c \"import json,sys\nrows=[json.loads(l) for l in open(sys.argv[1])]\n"
                              "assert len(rows)==" + std::to_string(lines) +
                              "\nfor r in rows:\n assert set(r)=={'rec','tag','poly','m','p','q'} and len(r['m'])==12\n"
                              " assert all(len(q)==5 and max(q[:4])<len(r['p']) for q in r['q'])\" " + path.string();
    EXPECT_EQ(std::system(check.c_str()), 0) << read_file(path);
}

// A file left by an earlier run would break the check that nothing has been written yet; removing
// one that doesn't exist is no error.
fs::path scratch(const char* name) {
    const fs::path path = fs::temp_directory_path() / name;
    fs::remove(path);
    return path;
}

TEST(VfDump, WritesEachPartOnceAtItsFrameOnly) {
    const fs::path file = scratch("vf_dump_parts.jsonl");
    dump_scene d(std::to_string(dump_frame) + ":" + file.string());
    d.m->frame_number = dump_frame - 1;
    d.push(d.torso);
    d.m->frame_number = dump_frame + 1;
    d.push(d.torso);
    EXPECT_FALSE(fs::exists(file)) << "frames other than the dump's write nothing";
    d.m->frame_number = dump_frame;
    d.push(d.torso);
    d.push(d.torso);
    // Another texture number on a part of the head: the line must still be written, with five
    // numbers for each polygon.
    d.push(d.head_piece, 0x3FFFF);
    // The stage model belongs to no fighter's record, so it adds no line to the two expected
    // below.
    d.push(vf_stage_model);
    // Read while the scene still holds its dump, so the lines must reach the file without waiting
    // for the dump to be destroyed.
    const std::string text = read_file(file);
    // Without a newline, npos + 1 wraps to 0 and the empty string fails the comparison. In "m" the
    // position (1,2,3) follows nine rotation numbers. Points 0 and 1 open the model, 2 and 3 are
    // the triangle's doubled point, 4 and 5 the quad's. Link 3 starts the quad from points 2 and
    // 0; 4660 is 0x1234 and 31744 is 0x7C00.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "{\"rec\":\"fd2f45\",\"tag\":\"18\",\"poly\":" + std::to_string(d.torso) +
                  ",\"m\":[1,0,0,0,1,0,0,0,1,1,2,3],\"p\":[[0,0,0],[1,0,0],[0.5,1,0],[0.5,1,0],[0,2,0],[1,2,0]],"
                  "\"q\":[[1,0,2,3,4660],[2,0,4,5,31744]]}\n");
    EXPECT_NE(text.find("\"tag\":\"h2\",\"poly\":" + std::to_string(d.head_piece)), std::string::npos) << text;
    expect_json_lines(file, 2);
    fs::remove(file);
}

TEST(VfDump, ToStandardErrorWithoutAFileName) {
    dump_scene d(std::to_string(dump_frame));
    d.m->frame_number = dump_frame;
    testing::internal::CaptureStderr();
    d.push(d.torso);
    const std::string text = testing::internal::GetCapturedStderr();
    const fs::path file = scratch("vf_dump_stderr.jsonl");
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // python3 opens the file.
    std::ofstream(file) << text;
    expect_json_lines(file, 1);
    fs::remove(file);
}

TEST(VfDump, BadSettingLeavesTheDumpOffWithOneLine) {
    const struct {
        const char* setting;
        const char* says;
    } cases[] = {
        {"soon", "is not a frame number"},
        {"5x", "is not a frame number"},
        {"5:/nonexistent-folder/parts.jsonl", "cannot create"},
    };
    for (const auto& c : cases) {
        // Capturing starts before the scene is built, so a message printed while the setting is
        // parsed is counted too.
        testing::internal::CaptureStderr();
        dump_scene d(c.setting);
        d.m->frame_number = dump_frame;
        d.push(d.torso);
        // A second part on the dump's frame must not repeat the message.
        d.push(d.head_piece);
        const std::string text = testing::internal::GetCapturedStderr();
        EXPECT_NE(text.find(c.says), std::string::npos) << c.setting << ": " << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.setting << ": " << text;
        EXPECT_FALSE(d.s.dump->on()) << c.setting;
    }
}

TEST(VfDump, ModelAtTheTopOfPolygonRamEndsWithTheRam) {
    const fs::path file = scratch("vf_dump_top.jsonl");
    dump_scene d(std::to_string(dump_frame) + ":" + file.string());
    std::vector<uint8_t>& image = d.m->rom_regions[model1::regions::maincpu];
    // Sixteen words hold just the two opening points (6) and one polygon entry (10), so the entry
    // ends on the RAM's last word and no end marker follows it.
    const uint32_t top = uint32_t(d.m->render_memories.polygon_ram.size()) - 16;
    const uint32_t pointer = vf_u32(image, lau + 26);
    // Puts the model's address, low byte first, into the part at +26, so that the lookup finds a
    // part of this fighter for it.
    for (int b = 0; b < 4; ++b) image[pointer + 8 + b] = uint8_t(top >> (8 * b));
    auto& ram = d.m->render_memories.polygon_ram;
    for (uint32_t k = top; k < ram.size(); ++k) ram[k] = std::bit_cast<uint32_t>(1.0f);
    ram[top + 6] = 1u | 3u << 8;  // a quad whose successor would lie past the RAM
    d.m->frame_number = dump_frame;
    // The base is polygon RAM this time, which is what makes the printed address carry bit 23.
    d.m->callbacks.effects_for_object(0, 0x40010, top, 0, reinterpret_cast<const float*>(ram.data()));
    const std::string text = read_file(file);
    EXPECT_NE(text.find("\"tag\":\"26\",\"poly\":" + std::to_string(top | 0x800000)), std::string::npos) << text;
    EXPECT_NE(text.find("\"p\":[[1,1,1],[1,1,1],[1,1,1],[1,1,1]]"), std::string::npos) << text;
    expect_json_lines(file, 1);
    fs::remove(file);
}

} // namespace
