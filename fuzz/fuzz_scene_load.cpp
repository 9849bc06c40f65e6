// Render-scene loads of damaged scenes. The input's first byte chooses what
// is damaged in a scene captured once from a filled board:
//   0: the presentation stream is the rest of the input;
//   1: the current logic frame's stream is the rest of the input;
//   2: a chunk of the scene (RAM, presentation or logic) has the rest of
//      the input XORed into its compressed bytes, at an offset from the
//      input, and is put back afterwards.
// A load must end with "" or one of its messages, never crash, and never
// leave the board unable to draw.
#include <cstdlib>
#include <set>
#include <string>

#include "blend/render_scene.h"
#include "fuzz/fuzz_target.h"
#include "tests/support/scene_board.h"
#include "tests/support/video_board.h"

namespace {

test_support::video_game fuzz_game{"m1sfuzz"};

struct fixture {
    std::unique_ptr<model1> source = fuzz_game.make_board({}, true);
    std::unique_ptr<model1> target = fuzz_game.make_board({}, true);
    std::shared_ptr<const model1::render_scene> scene;

    fixture() {
        model1& m = *source;
        test_support::fill_scene_board(m);
        std::size_t bytes = 0;
        if (!m.capture_render_scene(scene, bytes).empty()) std::abort();
    }
};

fixture& shared() {
    static fixture f;
    return f;
}

// The fixture's scene with one stream replaced by `bytes`.
std::shared_ptr<model1::render_scene> with_stream(const model1::render_scene& s, int which,
                                                  const std::vector<uint8_t>& bytes) {
    auto out = std::make_shared<model1::render_scene>();
    out->game = s.game;
    out->logic = s.logic;
    out->nvram = s.nvram;
    out->work_ram = s.work_ram;
    out->storage = s.storage;
    out->polygon_pages = s.polygon_pages;
    out->texture_pages = s.texture_pages;
    out->character_pages = s.character_pages;
    scene_stream stream;
    mark_section(stream, "fuzz");
    stream.bytes = bytes;
    scene_tally tally;
    scene_packet packet;
    if (!store_packet(stream, packet, *s.storage, false, "fuzz-", tally).empty()) return nullptr;
    if (which == 0) {
        out->presentation = std::move(packet);
    } else {
        // The presentation stays the fixture's: the same chunks, newly referenced.
        std::vector<uint8_t> presentation;
        if (!load_packet(s.presentation, presentation).empty()) std::abort();
        scene_stream p;
        mark_section(p, "frame");
        p.bytes = std::move(presentation);
        if (!store_packet(p, out->presentation, *s.storage, false, "fuzz-", tally).empty()) return nullptr;
        auto logic = std::make_shared<scene_packet>(std::move(packet));
        out->logic[1] = std::move(logic);
    }
    return out;
}

const std::set<std::string> messages{
    "",
    "replay scene RAM is unavailable",
    "replay scene RAM size differs",
    "replay scene RAM packet is incomplete",
    "replay scene RAM decompression failed",
    "replay scene characters could not be restored",
    "replay scene state is invalid",
    "replay scene 3D state is unavailable",
    "replay scene 3D state is invalid",
    "replay scene chunk reference is invalid",
    "replay scene decompression failed",
    "replay scene packet is incomplete",
};

void load(model1& board, const model1::render_scene& scene) {
    const std::string message = board.load_render_scene(scene);
    if (!messages.count(message)) std::abort();
    // Whatever was loaded, the board can draw it.
    board.redraw();
}

// Every chunk the scene refers to, RAM pages first.
std::vector<std::shared_ptr<scene_chunk>> chunks_of(const model1::render_scene& s) {
    std::vector<std::shared_ptr<scene_chunk>> out;
    for (const auto* ram : {s.nvram.get(), s.work_ram.get()})
        for (const auto& page : ram->pages) {
            out.push_back(page->chunk);
            if (page->delta) out.push_back(page->delta);
        }
    for (const scene_packet* p : {&s.presentation, s.logic[0].get(), s.logic[1].get(), s.logic[2].get()})
        for (uint32_t index : p->indices) out.push_back(s.storage->table->find(index));
    return out;
}

} // namespace

std::vector<fuzz::input> fuzz::seeds() {
    const fixture& f = shared();
    std::vector<uint8_t> presentation, logic;
    load_packet(f.scene->presentation, presentation);
    load_packet(*f.scene->logic[1], logic);
    presentation.insert(presentation.begin(), 0);
    logic.insert(logic.begin(), 1);
    return {presentation, logic, {2, 0x20, 0x00, 0xFF, 0x10}, {2, 0xFF, 0xFF, 0x01}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fixture& f = shared();
    const std::vector<uint8_t> rest(data + 1, data + size);
    switch (data[0] % 3) {
    case 0:
    case 1:
        if (const auto scene = with_stream(*f.scene, data[0] % 3, rest)) load(*f.target, *scene);
        break;
    default: {
        if (rest.size() < 3) return 0;
        const auto chunks = chunks_of(*f.scene);
        scene_chunk& chunk = *chunks[(rest[0] | rest[1] << 8) % chunks.size()];
        const std::vector<uint8_t> kept = chunk.bytes;
        for (std::size_t i = 3; i < rest.size(); ++i)
            if (!chunk.bytes.empty()) chunk.bytes[(rest[2] + i) % chunk.bytes.size()] ^= rest[i];
        f.target->decode_cache.reset();  // else unchanged pages and frames are not expanded at all
        load(*f.target, *f.scene);
        chunk.bytes = kept;
        break;
    }
    }
    return 0;
}
