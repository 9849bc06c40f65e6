#pragma once
// A render scene: an immutable snapshot of everything a board needs to draw
// one presented picture again. The race recorder captures one per machine
// frame and a playback machine later loads them. Held only as a shared
// pointer to a const scene; consecutive scenes share their storage and
// whatever did not change.
#include <array>
#include <cstdint>
#include <memory>

#include "blend/scene_storage.h"
#include "board/model1.h"

struct model1::render_scene {
    game::id game;              // the game id of the machine that captured it
    scene_packet presentation;  // released last, after the members below
    std::array<std::shared_ptr<const scene_packet>, 3> logic;  // previous, current, older logic frame
    std::shared_ptr<const ram_packet> nvram;
    std::shared_ptr<const ram_packet> work_ram;
    std::shared_ptr<scene_storage> storage;
    uint64_t logic_records = 0;  // the storage's logic packet count after this capture
    page_vector polygon_pages;
    page_vector texture_pages;
    page_vector character_pages;
};

// The fixed figure a capture counts for the scene record itself.
inline constexpr uint64_t render_scene_record_bytes = 232;
// ... and for a new storage with its empty chunk table.
inline constexpr uint64_t scene_storage_bytes = 8768;

// The streams a capture builds, written into a stream whose buffers are
// kept (emptied first), or into a new one.
void presentation_stream(const model1& board, scene_stream& stream);
void logic_stream(const logic_frame& frame, scene_stream& stream);
scene_stream presentation_stream(const model1& board);
scene_stream logic_stream(const logic_frame& frame);

// What the last load decoded: the RAM each region's packet gave, and the
// logic frame each logic packet gave. Weak pointers only, so the cache never
// keeps a scene's data alive; an entry whose packet has gone is ignored.
struct model1::replay_decode_cache {
    struct ram_entry {
        std::weak_ptr<const ram_packet> packet;
        std::vector<uint8_t> bytes;
    };
    struct logic_entry {
        std::weak_ptr<const scene_packet> packet;
        std::shared_ptr<const logic_frame> frame;
    };
    std::array<ram_entry, 2> ram;  // NVRAM, work RAM
    std::array<logic_entry, 3> logic;
    // What loads had to decompress, for the replay's figures and the tests.
    uint64_t pages_expanded = 0;
    uint64_t frames_decoded = 0;
};

// Reads a logic stream back into `frame`; false unless it fits exactly.
bool read_logic_stream(scene_reader& reader, logic_frame& frame);
