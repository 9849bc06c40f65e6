// Loading render scenes into a playback machine: the RAMs, the memories and
// every presentation member put back as the capture wrote them, then the
// picture drawn again. Consecutive scenes share most pages and logic packets,
// so what the last load decoded is kept and reused instead of expanded again.
#include <algorithm>
#include <cstring>

#include "blend/render_scene.h"
#include "common/scope_exit.h"

namespace {

// One RAM region back from its packet; unchanged pages are copied from what
// the last load of the region decoded.
std::string load_ram(const std::shared_ptr<const ram_packet>& packet, std::vector<uint8_t>& ram,
                     model1::replay_decode_cache::ram_entry& entry, uint64_t& expanded) {
    if (!packet) return "replay scene RAM is unavailable";
    const std::size_t n = ram.size();
    if (packet->size != n) return "replay scene RAM size differs";
    // The division rounds up, so a RAM one byte longer than two pages needs three. The check also
    // keeps `n - at` below from going under zero.
    if (packet->pages.size() != (n + scene_page_size - 1) / scene_page_size) return "replay scene RAM packet is incomplete";
    const auto last = entry.packet.lock();
    // The kept bytes stand in for a page only while the packet they came from is alive and both
    // have this RAM's size. Otherwise each page is expanded.
    const bool reusable = last && last->size == n && entry.bytes.size() == n;
    std::vector<uint8_t> delta;
    for (std::size_t i = 0; i < packet->pages.size(); ++i) {
        const std::size_t at = i * scene_page_size, length = std::min(scene_page_size, n - at);
        const ram_page* page = packet->pages[i].get();
        if (!page || !page->chunk || page->chunk->raw_size != length) return "replay scene RAM decompression failed";
        // Equal pointers mean the same stored page. `last` holds the old packet during the loop,
        // so its pages can't be freed and their addresses reused by others. The copy comes from
        // entry.bytes and not from the RAM itself, which the machine may have changed since.
        if (reusable && i < last->pages.size() && last->pages[i] == packet->pages[i]) {
            std::memcpy(ram.data() + at, entry.bytes.data() + at, length);
            continue;
        }
        ++expanded;
        if (!expand_chunk(*page->chunk, ram.data() + at, length)) return "replay scene RAM decompression failed";
        // A page with a delta was stored as the XOR against an earlier content of that page.
        // `chunk` gives that content, and XORing the delta over it gives the page: base 0x5A with
        // delta 0x0F yields 0x55.
        if (page->delta) {
            delta.resize(length);
            if (page->delta->raw_size != length || !expand_chunk(*page->delta, delta.data(), length))
                return "replay scene RAM decompression failed";
            for (std::size_t k = 0; k < length; ++k) ram[at + k] ^= delta[k];
        }
    }
    // The entry is replaced after the last page has succeeded, so a failed load leaves packet and
    // bytes still belonging together.
    entry.packet = packet;
    entry.bytes = ram;
    return {};
}

// Writes only the words that differ, noting each as the bus writers do, so
// that the tile caches of unchanged layers stay valid.
bool apply_tile_images(tile_memory& t, const std::vector<uint16_t>& characters, const std::vector<uint16_t>& tiles) {
    // Both sizes are checked before anything is written, so a mismatch leaves the tile memory as
    // it was.
    if (characters.size() != t.character_ram.size() || tiles.size() != t.tile_ram.size()) return false;
    constexpr std::size_t block = 2048;
    for (std::size_t b = 0; b < characters.size(); b += block) {
        const std::size_t n = std::min(block, characters.size() - b);
        // Whole blocks of 2048 words are compared first, so the word-by-word search runs just
        // where something differs.
        if (std::memcmp(characters.data() + b, t.character_ram.data() + b, n * 2) == 0) continue;
        for (std::size_t w = b; w < b + n; ++w)
            if (characters[w] != t.character_ram[w]) t.write_character(static_cast<uint32_t>(w), characters[w], 0xFFFF);
    }
    for (std::size_t i = 0; i < tiles.size(); ++i)
        if (tiles[i] != t.tile_ram[i]) t.write_tile(static_cast<uint32_t>(i), tiles[i], 0xFFFF);
    return true;
}

// No page vector means nothing to restore. A missing page leaves the memory under it alone but
// still moves `at` on, so that later pages land at their own offsets; the last copy is cut to the
// memory's end.
void overwrite_pages(const page_vector& pages, uint8_t* memory, std::size_t length) {
    if (!pages) return;
    std::size_t at = 0;
    for (const auto& page : *pages) {
        if (at >= length) break;
        const std::size_t n = std::min(scene_page_size, length - at);
        if (page) std::memcpy(memory + at, page->data(), n);
        at += n;
    }
}

// A vector read into a member of fixed size: a stored count that differs
// spoils the state (board pointers point into these members).
// Copied in place, so that what points into the member stays valid.
template <class T>
bool read_fixed(scene_reader& r, std::vector<T>& member) {
    // Read into a temporary first, so that a bad count leaves the member's contents and size
    // untouched.
    std::vector<T> v;
    if (!r.get_vector(v) || v.size() != member.size()) {
        r.ok = false;
        return false;
    }
    std::copy(v.begin(), v.end(), member.begin());
    return true;
}

void read_sky_sample(scene_reader& r, sky_sample& k) {
    r.get(k.frame);
    r.get(k.x_word);
    r.get(k.y_word);
    r.get_block(k.exact.data(), 8);
    r.get_block(k.other_exact.data(), 8);
    r.get_flag(k.other_valid);
    r.get_flag(k.variant);
    r.get(k.settled_x);
    r.get(k.settled_y);
    r.get_block(k.replay_secondary.data(), 16);
    r.get_block(k.replay_primary.data(), 16);
    r.get_flag(k.replay_valid);
}

bool read_rigs(scene_reader& r, std::vector<game::replay_camera_rig>& rigs) {
    uint64_t count = 0;
    rigs.clear();
    // The count comes from the stream, so it is checked against the size of a stored rig before
    // the resize can ask for memory on its word.
    if (!r.get_count(count, replay_rig_bytes)) return false;
    rigs.resize(static_cast<std::size_t>(count));
    for (auto& g : rigs) read_replay_rig(r, g);
    return r.ok;
}

void read_visibility(scene_reader& r, game::record_visibility& v) {
    r.get(v.record);
    r.get_block(v.position.data(), 12);
    r.get_flag(v.visible);
}

void read_optional(scene_reader& r, uint8_t& set, uint8_t bit, uint32_t& value) {
    bool present = false;
    r.get_flag(present);
    // Sets or clears this one bit and keeps the other. Starting from 0, a present first marker and
    // an absent second give 1; the absent value itself is reset to 0 so that nothing of the last
    // scene remains.
    set = static_cast<uint8_t>(present ? set | bit : set & ~bit);
    value = 0;
    if (present) r.get(value);
}

// Takes back what put_list_sections wrote, in its order. The section marks have no bytes, so there
// is nothing to skip between the parts.
void read_list_sections(scene_reader& r, model1& m, int l) {
    auto& book = m.list_records.lists[static_cast<std::size_t>(l)];
    auto& gathered = m.list_records.gathered[static_cast<std::size_t>(l)];
    r.get_vector(book.records);
    r.get_vector(book.tracked);
    read_visibility_records(r, gathered.visibility);
    r.get(gathered.rigs_frame);
    uint64_t count = 0;
    auto& extras = m.list_extras[static_cast<std::size_t>(l)];
    extras.clear();
    // An entry needs at least 12 bytes, 4 for its position and 8 for the object count that
    // follows, which bounds the count before the loop.
    if (r.get_count(count, 4 + 8))
        for (uint64_t k = 0; k < count && r.ok; ++k) {
            uint32_t position = 0;
            r.get(position);
            read_render_objects(r, extras[position]);
        }
    r.get_block(gathered.camera.data(), 48);
    r.get_flag(gathered.camera_valid);
    book.marker_set = 0;
    read_optional(r, book.marker_set, 1, book.marker);
    read_optional(r, book.marker_set, 2, book.marker_2);
    read_rigs(r, gathered.rigs);
}

} // namespace

bool read_logic_stream(scene_reader& r, logic_frame& f) {
    // Starting from a default frame keeps fields that a stream may omit, such as the visibility of
    // a slot without one, from carrying over.
    f = logic_frame{};
    r.get_vector(f.list);
    r.get(f.hash);
    r.get(f.frame);
    r.get(f.scroll_x);
    r.get(f.scroll_y);
    uint64_t count = 0;
    // Every slot takes at least its models' count and two object counts.
    if (!r.get_count(count, 24)) return false;
    f.slots.resize(static_cast<std::size_t>(count));
    for (auto& slot : f.slots) {
        r.get_vector(slot.models);
        read_render_objects(r, slot.extras);
        read_render_objects(r, slot.far_objects);
    }
    uint64_t again = 0;
    // The second slot count must repeat the first. If it doesn't, the reader has lost its place
    // and the rest would be read from the wrong offsets.
    if (!r.get(again) || again != count) return false;
    for (auto& slot : f.slots) {
        r.get_block(slot.matrix.data(), 48);
        r.get_flag(slot.has_visibility);
        if (slot.has_visibility) read_visibility(r, slot.visibility);
        r.get_flag(slot.retained);
        r.get_block(slot.light.data(), 12);
        r.get_flag(slot.has_light);
        r.get_flag(slot.overlay);
        r.get_flag(slot.hud);
        r.get_flag(slot.marker_1);
        r.get_flag(slot.marker_2);
        r.get(slot.record);
        r.get_flag(slot.tracked);
    }
    // The least size of an entry is 44 bytes: a key of eight words, then x, y and the steady word.
    if (!r.get_count(count, 32 + 12)) return false;
    for (uint64_t k = 0; k < count && r.ok; ++k) {
        std::array<uint32_t, 8> key{};
        view_zoom zoom;
        uint32_t steady = 0;
        r.get_block(key.data(), sizeof key);
        r.get(zoom.x);
        r.get(zoom.y);
        r.get(steady);
        zoom.steady = steady != 0;
        f.view_zooms[key] = zoom;
    }
    read_visibility_records(r, f.visibility);
    r.get(f.object_count);
    r.get_flag(f.has_overlay);
    r.get(f.move);
    r.get(f.stop_move);
    r.get_flag(f.stopping);
    r.get_block(f.camera.data(), 48);
    r.get_flag(f.camera_valid);
    r.get_block(f.turn_orientation.data(), 16);
    r.get_block(f.turn_smoothed.data(), 12);
    r.get(f.turn_state);
    r.get(f.turn_hold);
    r.get_block(f.turn.data(), 12);
    if (r.get_count(count, sizeof(motion_record))) {
        f.motion.resize(static_cast<std::size_t>(count));
        r.get_block(f.motion.data(), f.motion.size() * sizeof(motion_record));
    }
    read_rigs(r, f.rigs);
    // Success needs more than readable fields: done() is asked after the last member, so that the
    // frame is accepted on the state of the whole stream.
    return r.done();
}

// Returns an empty string on success. The RAMs and the presentation packet are handled first, then
// the members in stream order, the logic frames and the large memories; the transient drawing
// state is reset last, when what it depends on is in place.
std::string model1::load_render_scene(const render_scene& scene) {
    if (!playback_machine || scene.game != game_id) return "replay scene requires a matching presentation machine";
    if (!decode_cache) decode_cache = std::make_shared<replay_decode_cache>();
    replay_decode_cache& cache = *decode_cache;

    if (auto message = load_ram(scene.nvram, backup_ram, cache.ram[0], cache.pages_expanded); !message.empty())
        return message;
    if (auto message = load_ram(scene.work_ram, work_ram, cache.ram[1], cache.pages_expanded); !message.empty())
        return message;

    std::vector<uint8_t> stream;
    if (auto message = load_packet(scene.presentation, stream); !message.empty()) return message;
    // Taken before the stream overwrites the palette, for the comparison that decides below
    // whether palette_revision has to move.
    const std::vector<uint32_t> old_palette(palette_colours.begin(), palette_colours.begin() + 4096);

    std::vector<uint16_t> characters, tiles;
    // The current images are the starting point, so a character page that the scene lacks keeps
    // its present words, and `tiles` is passed back unchanged. The tile RAM itself follows later
    // from the stream.
    copy_tile_memory(characters, tiles);
    overwrite_pages(scene.character_pages, reinterpret_cast<uint8_t*>(characters.data()), characters.size() * 2);
    if (!apply_tile_images(tile_memory, characters, tiles)) return "replay scene characters could not be restored";

    scene_reader r(stream);
    // "frame"
    r.get(frame_number);
    // "display-lists"
    read_fixed(r, display_lists[0]);
    read_fixed(r, display_lists[1]);
    for (uint64_t& frame : list_write_frame) r.get(frame);
    r.get(render_memories.list_control);
    r.get(render_memories.list_status);
    r.get(picture_list_index);
    // "materials"
    read_fixed(r, palette_ram);
    read_fixed(r, colour_table_ram);
    std::array<uint32_t, 8192> rgb{};
    if (r.get_block(rgb.data(), sizeof rgb))
        std::memcpy(palette_colours.data(), rgb.data(), std::min(rgb.size(), palette_colours.size()) * 4);
    r.get_block(view->light_params.data(), sizeof view->light_params);
    r.get_block(view->light, sizeof view->light);
    r.get_flag(view->specular_on);
    // "scroll"
    r.get_flag(look_back);
    r.get_flag(wide_next);
    r.get(cut_frame);
    for (auto& k : sky_ring) read_sky_sample(r, k);
    for (auto& e : line_scroll_ring) {
        r.get(e.frame);
        r.get(e.mode);
        r.get_block(e.words.data(), sizeof e.words);
    }
    r.get_block(sky_shift, sizeof sky_shift);
    r.get_flag(sky_match[0]);
    r.get_flag(sky_match[1]);
    r.get_flag(sky_select);
    r.get(sky_frame);
    read_list_sections(r, *this, 0);
    read_list_sections(r, *this, 1);
    // "tiles"
    for (auto& slides : tile_slides) r.get_vector(slides);
    std::vector<uint16_t> tile_image;
    if (r.get_vector(tile_image)) {
        // Fetched again so that the characters equal what the board now holds; the call then
        // writes nothing but tile words that differ.
        copy_tile_memory(characters, tiles);
        if (!apply_tile_images(tile_memory, characters, tile_image)) r.ok = false;
    }
    // "gameplay": settings bytes only a module that can take them may carry.
    std::vector<uint8_t> settings;
    if (r.get_vector(settings) && !settings.empty())
        if (!callbacks.load_render_settings || !callbacks.load_render_settings(settings)) r.ok = false;
    // Asked once, after all the members: the reads above mostly don't test their own result, so a
    // failure among them is caught here.
    if (!r.done()) return "replay scene state is invalid";

    // The revision moves only if one of the first 4096 colours changed, so scenes with equal
    // colours there don't count as a new palette.
    if (!std::equal(old_palette.begin(), old_palette.end(), palette_colours.begin())) ++palette_revision;

    // Logic frames: a packet decoded by the last load (or by this one) is
    // taken as it was decoded.
    std::array<replay_decode_cache::logic_entry, 3> entries;
    logic_frame* frames[3] = {&previous_frame, &current_frame, &older_frame};
    for (std::size_t j = 0; j < 3; ++j) {
        const auto& packet = scene.logic[j];
        if (!packet) return "replay scene 3D state is unavailable";
        std::shared_ptr<const logic_frame> decoded;
        // The last load's frames are searched first, then those of this load, since two of the
        // three roles may share one packet. The frame is matched by packet identity, without
        // comparing bytes.
        for (const auto* list : {&cache.logic, &entries})
            for (const auto& e : *list)
                if (!decoded && e.frame && e.packet.lock() == packet) decoded = e.frame;
        if (!decoded) {
            ++cache.frames_decoded;
            if (auto message = load_packet(*packet, stream); !message.empty()) return message;
            auto frame = std::make_shared<logic_frame>();
            scene_reader lr(stream);
            if (!read_logic_stream(lr, *frame)) return "replay scene 3D state is invalid";
            decoded = std::move(frame);
        }
        *frames[j] = *decoded;
        entries[j] = {packet, decoded};
    }
    // Replaced once all three frames are in place, so the cache holds no more than three decoded
    // frames. The machine got copies above, and its later changes don't reach the cached ones.
    cache.logic = std::move(entries);

    overwrite_pages(scene.polygon_pages, reinterpret_cast<uint8_t*>(render_memories.polygon_ram.data()),
                    render_memories.polygon_ram.size() * 4);
    overwrite_pages(scene.texture_pages, reinterpret_cast<uint8_t*>(render_memories.texture_ram.data()),
                    render_memories.texture_ram.size() * 2);
    // Put back whole: a later capture of this board compares every page.
    render_memories.polygon_written.note_all();
    render_memories.texture_written.note_all();

    // A fresh picture: nothing of the last one is in flight.
    scanline = 0;
    // Bit 0x40 of the restored control word selects the list: set takes list_data[1], clear takes
    // list_data[0]. It must come after the stream has been read.
    render_memories.current_list = list_data[(render_memories.list_control & 0x40) ? 1 : 0];
    frame_end_pending = false;
    picture_ready = picture_in_parts = false;
    keep_request = false;
    drawing_blend = ease_frames = stop_drawn = false;
    render_done = false;
    current_parts = nullptr;
    planes_frame = -1;
    backdrop.frame = -1;
    active_sky = sky_candidate = nullptr;

    for (int layer = 0; layer < 8; ++layer) {
        layer_cache& c = layer_caches[static_cast<std::size_t>(layer)];
        // A layer keeps its cached picture only if the module supplies a policy, the policy
        // doesn't leave the decision to the tile video, and the layer has no slides. Otherwise
        // drawn_frame = -1 marks the cache as not drawn.
        const bool kept = callbacks.layer_cache_policy &&
                          callbacks.layer_cache_policy(layer, c.wide) != game::tile_cache_policy::tile_video_decides &&
                          tile_slides[static_cast<std::size_t>(layer)].empty();
        if (!kept) c.drawn_frame = -1;
    }

    if (replay_camera_override && replay_camera_override->anchor_flag && current_frame.list.empty() &&
        current_frame.slots.empty()) {
        // The scene had no logic frame: one is made from the restored list,
        // as the machine frame before would have made it.
        const uint64_t frame = frame_number;
        // Frame 0 has no frame before it, so the number stays there instead of wrapping around.
        // The scope guard puts the real number back when the block is left.
        if (frame_number != 0) --frame_number;
        const m1::scope_exit back{[&] { frame_number = frame; }};
        record_frame(false);
    }
    if (frame_output && !blending_on) redraw();
    return {};
}
