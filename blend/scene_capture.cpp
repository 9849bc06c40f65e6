// Capturing render scenes: the board's presented state serialised into a
// presentation stream and three logic streams, stored through the storage
// shared with the previous scene, with RAM and the large memories as pages.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "blend/render_scene.h"
#include "common/log.h"

namespace {

// Nothing here writes a field name or a tag, so writers and readers agree by order alone:
// read_sky_sample takes these members back in the same sequence with the same block lengths. A put
// added, dropped or moved without the same change to its get shifts what is read after it. That
// holds for the other put functions here too.
void put_sky_sample(scene_stream& s, const sky_sample& k) {
    s.put(k.frame);
    s.put(k.x_word);
    s.put(k.y_word);
    s.put_block(k.exact.data(), 8);
    s.put_block(k.other_exact.data(), 8);
    s.put_flag(k.other_valid);
    s.put_flag(k.variant);
    s.put(k.settled_x);
    s.put(k.settled_y);
    s.put_block(k.replay_secondary.data(), 16);
    s.put_block(k.replay_primary.data(), 16);
    s.put_flag(k.replay_valid);
}

// The count goes ahead of the rigs, eight bytes wide whatever size_t is, because read_rigs checks
// it against the size of a stored rig before it sizes its vector. No rigs at all still write a
// count of zero.
void put_rigs(scene_stream& s, const std::vector<game::replay_camera_rig>& rigs) {
    s.put<uint64_t>(rigs.size());
    for (const auto& r : rigs) put_replay_rig(s, r);
}

void put_visibility(scene_stream& s, const game::record_visibility& v) {
    s.put(v.record);
    s.put_block(v.position.data(), 12);
    s.put_flag(v.visible);
}

// An absent value leaves its flag in the stream and nothing else, so the length varies;
// read_optional branches on the same flag to stay in step.
void put_optional(scene_stream& s, bool present, uint32_t value) {
    s.put_flag(present);
    if (present) s.put(value);
}

void put_list_sections(scene_stream& s, const model1& m, int l) {
    const auto& book = m.list_records.lists[l];
    const auto& gathered = m.list_records.gathered[l];
    // A section mark puts no bytes in the stream, and the loader reads straight across it. It
    // matters to store_packet, which starts a new chunk at each mark: when one section grows, the
    // chunk boundaries of the next still count from its own start, so unchanged data there is
    // found again.
    mark_section(s, "list-metadata");
    s.put_vector(book.records);
    s.put_vector(book.tracked);
    mark_section(s, "list-visibility");
    put_visibility_records(s, gathered.visibility);
    s.put(gathered.rigs_frame);
    mark_section(s, "list-geometry");
    s.put<uint64_t>(m.list_extras[l].size());
    // The position is written with its objects because the loader clears the map and rebuilds it
    // under these keys. Without the position the objects could not be put back at their place in
    // the list.
    for (const auto& [position, objects] : m.list_extras[l]) {
        s.put(position);
        put_render_objects(s, objects);
    }
    mark_section(s, "list-camera");
    s.put_block(gathered.camera.data(), 48);
    s.put_flag(gathered.camera_valid);
    // Bits 1 and 2 of marker_set become two separate flags. With marker_set 2 the stream gets a
    // false flag and no marker, then a true flag followed by marker_2; the loader folds the flags
    // back into the same bits.
    put_optional(s, book.marker_set & 1, book.marker);
    put_optional(s, book.marker_set & 2, book.marker_2);
    mark_section(s, "list-replay-cameras");
    put_rigs(s, gathered.rigs);
}

} // namespace

// Clearing first lets the caller pass the same stream for capture after capture. Whatever the
// state, the same sixteen sections are marked in the same order; store_packet relies on that,
// since it keeps its delta bases by section number. A section marked on some condition would make
// later ones compare against another section's bytes.
void presentation_stream(const model1& m, scene_stream& s) {
    s.bytes.clear();
    s.sections.clear();
    mark_section(s, "frame");
    s.put(m.frame_number);

    mark_section(s, "display-lists");
    s.put_vector(m.display_lists[0]);
    s.put_vector(m.display_lists[1]);
    for (const uint64_t frame : m.list_write_frame) s.put(static_cast<int64_t>(frame));
    s.put(m.render_memories.list_control);
    s.put(m.render_memories.list_status);
    s.put(m.picture_list_index);

    mark_section(s, "materials");
    s.put_vector(m.palette_ram);
    s.put_vector(m.colour_table_ram);
    // A fixed 8192 entries go out whatever the size of palette_colours: a shorter palette is
    // padded with zeros, a longer one is cut. The loader reads the same fixed block.
    std::array<uint32_t, 8192> rgb{};
    std::memcpy(rgb.data(), m.palette_colours.data(), std::min(rgb.size(), m.palette_colours.size()) * 4);
    s.put_block(rgb.data(), sizeof rgb);
    // A board without a view writes the values of an empty one, so that the section keeps its
    // length and the reader needs no flag.
    const model1::view_t blank{};
    const model1::view_t& view = m.view ? *m.view : blank;
    s.put_block(view.light_params.data(), sizeof view.light_params);
    s.put_block(view.light, sizeof view.light);
    s.put_flag(view.specular_on);

    mark_section(s, "scroll");
    s.put_flag(m.look_back);
    s.put_flag(m.wide_next);
    s.put(m.cut_frame);  // the frame of the last cut frame blending drew, -1 before any
    for (const auto& k : m.sky_ring) put_sky_sample(s, k);
    for (const auto& e : m.line_scroll_ring) {
        s.put(e.frame);
        s.put(e.mode);
        s.put_block(e.words.data(), sizeof e.words);
    }
    s.put_block(m.sky_shift, sizeof m.sky_shift);
    s.put_flag(m.sky_match[0]);
    s.put_flag(m.sky_match[1]);
    s.put_flag(m.sky_select);
    s.put(m.sky_frame);

    put_list_sections(s, m, 0);
    put_list_sections(s, m, 1);

    mark_section(s, "tiles");
    for (const auto& slides : m.tile_slides) s.put_vector(slides);
    s.put_vector(m.tile_memory.tile_ram);

    mark_section(s, "gameplay");
    // Without a callback an empty vector is written, which still puts its count in the stream. On
    // loading, an empty vector skips the settings callback.
    s.put_vector(m.callbacks.save_render_settings ? m.callbacks.save_render_settings() : std::vector<uint8_t>{});
}

// The geometry of the slots is written in a first pass and their remaining fields in a second, so
// that small changes such as a moved matrix don't disturb the chunks that hold model lists and
// objects. read_logic_stream makes the same two passes.
void logic_stream(const logic_frame& f, scene_stream& s) {
    s.bytes.clear();
    s.sections.clear();
    mark_section(s, "logic-list");
    s.put_vector(f.list);

    mark_section(s, "logic-slots");
    s.put(f.hash);
    s.put(f.frame);
    s.put(f.scroll_x);
    s.put(f.scroll_y);
    s.put<uint64_t>(f.slots.size());
    for (const auto& slot : f.slots) {
        // Marked anew for each slot, so each slot's geometry begins its own chunk. A slot that
        // gains a model then leaves the chunks of the slots after it as they were. The number of
        // sections therefore varies with the slots, which is why these streams are stored without
        // delta bases.
        mark_section(s, "logic-geometry");
        s.put_vector(slot.models);
        put_render_objects(s, slot.extras);
        put_render_objects(s, slot.far_objects);
    }

    mark_section(s, "logic-slots");
    // The count is repeated as a check: the reader gives up if it differs from the one written
    // before the geometry, a sign that the first pass was read out of step.
    s.put<uint64_t>(f.slots.size());
    for (const auto& slot : f.slots) {
        s.put_block(slot.matrix.data(), 48);
        s.put_flag(slot.has_visibility);
        if (slot.has_visibility) put_visibility(s, slot.visibility);
        s.put_flag(slot.retained);
        s.put_block(slot.light.data(), 12);
        s.put_flag(slot.has_light);
        s.put_flag(slot.overlay);
        s.put_flag(slot.hud);
        s.put_flag(slot.marker_1);
        s.put_flag(slot.marker_2);
        s.put(slot.record);
        s.put_flag(slot.tracked);
    }

    mark_section(s, "logic-motion");
    s.put<uint64_t>(f.view_zooms.size());
    for (const auto& [key, zoom] : f.view_zooms) {
        s.put_block(key.data(), sizeof key);
        s.put(zoom.x);
        s.put(zoom.y);
        s.put(uint32_t{zoom.steady});
    }
    put_visibility_records(s, f.visibility);
    s.put(f.object_count);
    s.put_flag(f.has_overlay);
    s.put(f.move);
    s.put(f.stop_move);
    s.put_flag(f.stopping);
    s.put_block(f.camera.data(), 48);
    s.put_flag(f.camera_valid);
    s.put_block(f.turn_orientation.data(), 16);
    s.put_block(f.turn_smoothed.data(), 12);
    s.put(f.turn_state);
    s.put(f.turn_hold);
    s.put_block(f.turn.data(), 12);
    s.put<uint64_t>(f.motion.size());
    // The records go out as they lie in memory, so the layout of motion_record is part of the
    // stream, and the loader divides by the same sizeof.
    s.put_block(f.motion.data(), f.motion.size() * sizeof(motion_record));

    mark_section(s, "logic-replay-cameras");
    put_rigs(s, f.rigs);
}

scene_stream presentation_stream(const model1& board) {
    scene_stream s;
    presentation_stream(board, s);
    return s;
}

scene_stream logic_stream(const logic_frame& frame) {
    scene_stream s;
    logic_stream(frame, s);
    return s;
}

namespace {

// M1_LOG_REPLAY_SCENES: unset, nothing; "all", every capture; anything
// else, the captures of machine frames 0 and 1 modulo 300.
bool scene_logged(uint64_t frame) {
    const char* value = std::getenv("M1_LOG_REPLAY_SCENES");
    if (!value) return false;
    if (std::strcmp(value, "all") == 0) return true;
    // Two neighbouring frames in every 300 are logged: 0 and 1, then 300 and 301, while 299 and
    // 302 are not.
    return frame % 300 <= 1;
}

// The pages nobody noted as written are compared anyway, a few each capture
// in turn, so that a writer that forgets its notes is found (and logged)
// instead of scenes keeping stale pages for good. M1_CHECK_SCENE_PAGES set:
// every page of every capture.
constexpr std::size_t pages_checked = 4;

bool check_every_page() { return std::getenv("M1_CHECK_SCENE_PAGES") != nullptr; }

// Whether the unwritten pages in the rolling check still equal `previous`'s.
template <std::size_t N>
bool notes_hold(const uint8_t* memory, const page_vector& previous, written_pages<N>& notes, bool every_page,
                const char* name) {
    // With N = 8 and check_at = 6 the four pages are 6, 7, 0 and 1, and the next capture starts at
    // 2. A memory of fewer than four pages is checked whole without visiting a page twice.
    const std::size_t count = every_page ? N : std::min(N, pages_checked);
    const std::size_t first = notes.check_at;
    notes.check_at = (first + count) % N;
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t p = (first + n) % N;
        const auto& kept = (*previous)[p];
        // A page noted as written may well differ, and an empty entry has nothing to compare with.
        // store_pages handles both, so neither counts against the notes.
        if (notes.written[p] || !kept) continue;
        if (std::memcmp(kept->data(), memory + p * scene_page_size, scene_page_size) != 0) {
            m1::log_line("replay scene %s page %zu changed without a write note: every page is compared from now on\n",
                         name, p);
            return false;
        }
    }
    return true;
}

// A memory as pages. When the memory's write notes were cleared by a capture
// that stored it as `previous`, the pages nobody wrote since are shared
// without reading them; otherwise (a new recording, another previous scene,
// a note found missing) every page is compared. The notes then start afresh
// from the vector made here.
template <std::size_t N>
page_vector store_noted_pages(const uint8_t* memory, std::size_t length, const page_vector& previous,
                              written_pages<N>& notes, bool every_page, scene_storage& storage, const char* name,
                              scene_tally& tally) {
    // Null tells store_pages to compare every page; it is replaced below once the notes have
    // proved usable.
    const uint8_t* written = nullptr;
    // The notes tell what changed since they were last cleared, so they mean something just for
    // the vector stored at that moment. Comparing the locked pointer with `previous` establishes
    // that; a different vector, even of the same size, falls back to the full comparison.
    if (previous && !notes.missed && length == N * scene_page_size && previous->size() == N &&
        notes.stored.lock() == previous) {
        if (notes_hold(memory, previous, notes, every_page, name)) written = notes.written.data();
        else notes.missed = true;
    }
    page_vector made = store_pages(memory, length, previous, written, storage, name, tally);
    // This must follow store_pages, which reads the same array through `written`. Cleared earlier,
    // the notes would make changed pages pass for unchanged ones.
    notes.written.fill(0);
    notes.stored = made;
    return made;
}

} // namespace

// Returns an empty string on success and a message otherwise. `previous` and `bytes` are set at
// the very end, so after a failure the caller still has its last good scene to capture against.
std::string model1::capture_render_scene(std::shared_ptr<const render_scene>& previous, std::size_t& bytes) {
    if (scanline != 0) return "replay scene capture requires a frame boundary";
    if (previous && previous->game != game_id) return "replay scene capture game differs";

    // Declared ahead of the tally because the tally may point into it, and read for the log once
    // all the sections are summed.
    std::map<std::string, uint64_t> sections;
    scene_tally tally;
    if (scene_logged(frame_number)) tally.sections = &sections;
    tally.add("scene-wrapper", render_scene_record_bytes);

    auto scene = std::make_shared<render_scene>();
    scene->game = game_id;
    // Scenes of one recording share one storage, and with it the chunk table, indexes and caches
    // that let equal data be stored once. A first scene starts a storage of its own.
    if (previous) {
        scene->storage = previous->storage;
    } else {
        scene->storage = std::make_shared<scene_storage>();
        tally.add("storage", scene_storage_bytes);
    }
    scene_storage& storage = *scene->storage;

    scene->nvram = store_ram(backup_ram, 0, storage, "nvram", tally);
    scene->work_ram = scene->nvram ? store_ram(work_ram, 1, storage, "work-ram", tally) : nullptr;
    if (!scene->work_ram) return "replay scene RAM compression failed";

    const auto& polygons = render_memories.polygon_ram;
    const auto& textures = render_memories.texture_ram;
    const auto& characters = tile_memory.character_ram;
    const bool every_page = check_every_page();
    scene->polygon_pages = store_noted_pages(reinterpret_cast<const uint8_t*>(polygons.data()), polygons.size() * 4,
                                             previous ? previous->polygon_pages : nullptr,
                                             render_memories.polygon_written, every_page, storage, "polygon-pages",
                                             tally);
    scene->texture_pages = store_noted_pages(reinterpret_cast<const uint8_t*>(textures.data()), textures.size() * 2,
                                             previous ? previous->texture_pages : nullptr,
                                             render_memories.texture_written, every_page, storage, "texture-pages",
                                             tally);
    scene->character_pages = store_noted_pages(
        reinterpret_cast<const uint8_t*>(characters.data()), characters.size() * 2,
        previous ? previous->character_pages : nullptr, tile_memory.character_written, every_page, storage,
        "character-pages", tally);

    presentation_stream(*this, storage.streams[0]);
    if (auto message = store_packet(storage.streams[0], scene->presentation, storage, true, "presentation-", tally);
        !message.empty())
        return message;

    const logic_frame* frames[3] = {&previous_frame, &current_frame, &older_frame};
    scene_stream* streams[3] = {&storage.streams[1], &storage.streams[2], &storage.streams[3]};
    for (int j = 0; j < 3; ++j) {
        logic_stream(*frames[j], *streams[j]);
        // All three cached streams are tried for each frame, since a frame changes its role as the
        // machine runs: when the last capture's current frame has become the previous one, its
        // bytes are found in cache 1 while j is 0, and the old packet is shared.
        for (const auto& cached : storage.stream_caches) {
            auto packet = cached.packet.lock();
            if (packet && cached.bytes == streams[j]->bytes) {
                scene->logic[j] = std::move(packet);
                break;
            }
        }
        if (scene->logic[j]) continue;
        auto packet = std::make_shared<scene_packet>();
        tally.add("3d-packets", 64);
        if (auto message = store_packet(*streams[j], *packet, storage, false, "3d-", tally); !message.empty())
            return message;
        scene->logic[j] = std::move(packet);
        ++storage.logic_counter;
    }

    // The caches are replaced after all three frames have been looked up. Doing it inside the loop
    // would overwrite bytes that a later j might still match.
    for (int j = 0; j < 3; ++j) {
        storage.stream_caches[j].packet = scene->logic[j];
        storage.stream_caches[j].bytes.assign(streams[j]->bytes.begin(), streams[j]->bytes.end());
    }
    // Only growth is charged: if the cached copies held 900 bytes at the last charge and hold 1000
    // now, 100 are added. Shrinking gives nothing back, and the mark stays at the highest sum.
    const uint64_t raw = storage.raw_copy_bytes();
    if (raw > storage.bytes_accounted) {
        tally.add("raw-cache", raw - storage.bytes_accounted);
        storage.bytes_accounted = raw;
    }
    scene->logic_records = storage.logic_counter;

    if (tally.sections) {
        m1::log_line("replay scene frame=%llu presentation=%zu chunks=%zu logic_records=%zu allocated=%zu\n",
                     static_cast<unsigned long long>(frame_number),
                     static_cast<std::size_t>(scene->presentation.raw_size), scene->presentation.indices.size(),
                     static_cast<std::size_t>(scene->logic_records), static_cast<std::size_t>(tally.total));
        for (const auto& [name, amount] : sections)
            m1::log_line("replay scene section=%s allocated=%zu\n", name.c_str(), static_cast<std::size_t>(amount));
    }
    bytes = static_cast<std::size_t>(tally.total);
    // The old scene is let go here and not sooner, because the caches refer to its packets weakly:
    // had it been dropped at the start, its RAM and logic packets could have expired before they
    // were reused.
    previous = std::move(scene);
    return {};
}

uint64_t model1::render_scene_3d_records(const render_scene& scene) { return scene.logic_records; }

// Searches the current logic frame alone: in each slot first the model list, then the polygon of
// each extra object.
bool model1::recorded_scene_has_model(uint32_t id) const {
    for (const auto& slot : current_frame.slots) {
        if (std::find(slot.models.begin(), slot.models.end(), id) != slot.models.end()) return true;
        for (const auto& o : slot.extras)
            if (o.polygon == id) return true;
    }
    return false;
}
