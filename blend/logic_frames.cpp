// Logic frames: a copy of each complete display list that changed, with one
// object slot per matrix command, kept so that pictures can be drawn between
// the game's own. The bus calls list_written for every list word the V60
// writes; record_frame runs at the end of every machine frame.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "blend/camera.h"
#include "blend/game_ram.h"
#include "board/model1.h"
#include "common/change_hash.h"
#include "game/video_profile.h"

namespace {

constexpr uint32_t list_words = 0x8000;
constexpr uint32_t ring_mask = list_words - 1;
// Ends a walk over a list without an end code, since positions wrap and would go round for good. A
// ring of nothing but zeros, at 2 words a command, is passed four times before the walk stops.
constexpr int command_limit = 65536;

// Reads a list copy as the walks read the live list: positions wrap, values
// are two words, low first.
struct list_reader {
    const std::vector<uint16_t>& words;
    uint32_t word(uint32_t p) const { return words[p & ring_mask]; }
    // Each half is masked on its own, so a value may straddle the end of the ring: at p = 0x7FFF
    // the low word comes from 0x7FFF and the high word from 0.
    uint32_t u32(uint32_t p) const { return word(p) | word(p + 1) << 16; }
    float f32(uint32_t p) const { return std::bit_cast<float>(u32(p)); }
};

// The viewport's first two values are signed 16-bit numbers held in the low half of their key
// entries. The vertical one is turned over before the exact comparison: key[1] = 22 is looked up
// as y = 400, and key[0] = 0xFFF0 as x = -16. Without a video profile nothing counts as hud.
bool hud_viewport_at(const game::video_profile* video, const std::array<uint32_t, 8>& key) {
    if (!video) return false;
    const float x = float(static_cast<int16_t>(key[0]));
    const float y = float(422 - static_cast<int16_t>(key[1]));
    return std::any_of(video->hud_viewports.begin(), video->hud_viewports.end(),
                       [&](const game::hud_point& p) { return p.x == x && p.y == y; });
}

uint64_t fold_extras(uint64_t hash, const std::vector<object_slot>& slots) {
    m1::change_hash h{hash};
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].extras.empty()) continue;
        // The slot index goes into the hash, so the same extras under another matrix count as a
        // change. Slots without extras add nothing.
        h.add(i);
        for (const game::render_object& o : slots[i].extras) {
            h.add(o.texture).add(o.polygon).add(o.size).add(o.record);
            if (o.has_matrix)
                for (float f : o.matrix) h.add(std::bit_cast<uint32_t>(f));
        }
    }
    return h.value;
}

// Equal in everything the change hash takes from an extra object.
bool same_extras(const std::map<uint32_t, std::vector<game::render_object>>& a,
                 const std::map<uint32_t, std::vector<game::render_object>>& b) {
    // The fields must stay the same as those fold_extras adds. If one were hashed but not compared
    // here, record_frame would take a list with a changed extra as unchanged and skip it. The
    // matrix is compared as bits because it is hashed as bits, so 0.0 and -0.0 differ in both
    // places.
    auto same = [](const game::render_object& x, const game::render_object& y) {
        return x.texture == y.texture && x.polygon == y.polygon && x.size == y.size && x.record == y.record &&
               x.has_matrix == y.has_matrix &&
               (!x.has_matrix || std::memcmp(x.matrix.data(), y.matrix.data(), sizeof x.matrix) == 0);
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const auto& x, const auto& y) {
        return x.first == y.first && std::equal(x.second.begin(), x.second.end(), y.second.begin(), y.second.end(), same);
    });
}

// Drops elements 3, 7, 11 and 15 of the 4x4 matrix, which leaves the three rotation triples and
// then the translation from 12 to 14.
std::array<float, 12> to_matrix12(const matrix4& m) {
    return {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10], m[12], m[13], m[14]};
}

} // namespace

// ---- Gathering while the V60 writes a list ----

void model1::list_written(int list, unsigned word) {
    const size_t l = list ? 1 : 0;
    list_bookkeeping& book = list_records.lists[l];
    list_gathering& got = list_records.gathered[l];
    // A write to word 0 starts the list anew, so its markers are looked for again. The old
    // positions may stay in place, because index_objects reads them only when their bit is set.
    if (word == 0) book.marker_set = 0;

    if (callbacks.extra_objects) {
        list_extra_map& extras = list ? list_extras[1] : list_extras[0];
        // Extras found when this word was last written belong to the old contents and must go even
        // when the hook is not called or returns nothing.
        extras.erase(word);
        // Where the hook's gate is shut the hook would return nothing and
        // leave the index as it is: the call is skipped.
        if (callbacks.extra_objects.wanted_at(cpu.reg[v60_device::R_PC])) {
            // The hook may move the position, and its objects are then filed under the moved one.
            // If it moves the position but returns nothing, whatever was filed there before is
            // removed.
            uint32_t position = word;
            std::vector<game::render_object> objects = callbacks.extra_objects(position);
            const uint32_t key = position & ring_mask;
            if (!objects.empty())
                extras[key] = std::move(objects);
            else if (key != word)
                extras.erase(key);
        }
    }

    const bool record_blending = video && video->record_blending;
    const bool keeping = blending_on || recorder_on;
    const bool asked = callbacks.effects_for_object || callbacks.object_marker_1 || callbacks.object_marker_2;
    // The game module's object hooks need the record ids and markers even when neither blending
    // nor the recorder is on. The camera and the visibility list are gathered only for those two.
    if (!record_blending || (!keeping && !asked)) return;

    if (keeping && callbacks.view_override) {
        const std::optional<std::array<float, 12>> camera = callbacks.view_override(list);
        // This is asked again at each word, so the last answer before the frame end counts. When
        // there is no answer, the old matrix stays in place but is marked invalid.
        got.camera_valid = camera.has_value();
        if (camera) got.camera = *camera;
    }
    // The tables get their full size at first use. index_objects takes an empty table to mean that
    // nothing was gathered, and then treats all objects as followed.
    if (book.records.empty()) book.records.assign(list_words, 0);
    if (book.tracked.empty()) book.tracked.assign(list_words, 0);

    // The record table is short: a linear scan, and the stack is read only
    // for an entry that names a caller.
    const uint32_t pc = cpu.reg[v60_device::R_PC];
    const game::record_rule* rule = nullptr;
    std::optional<uint32_t> caller;
    // The first matching entry wins, so the table's order matters: an entry with caller 0 fits any
    // caller and hides later entries for the same program counter.
    for (const game::record_rule& r : video->record_table) {
        if (r.program_counter != pc) continue;
        if (r.caller != 0) {
            if (!caller) caller = read32(cpu.reg[v60_device::R_SP]);
            if (r.caller != *caller) continue;
        }
        rule = &r;
        break;
    }
    uint32_t id = 0;
    bool tracked = false;
    if (rule) {
        // A register number outside the V60's file reads as 0.
        const int n = rule->register_number;
        const uint32_t value = n >= 0 && n < v60_device::REGISTER_COUNT ? cpu.reg[n] : 0;
        // The sum is unsigned and wraps at 32 bits. An indirect rule takes the result as the place
        // where the record's address is stored.
        uint32_t a = rule->offset + value;
        if (rule->indirect) a = read32(a);
        // The upper bound is exclusive. With a range of 0x1000 to 0x2000, an address of 0x1FFF is
        // kept as the id, while 0x2000 gives 1, a known writer without a record.
        id = a >= video->record_range_low && a < video->record_range_high ? a : 1;
        tracked = rule->tracked;

        // The rigs are fetched at the first word in a machine frame that matches a rule. Clearing
        // the visibility list here is what makes the check for an empty list below fetch it again
        // for the new frame.
        if (got.rigs_frame != static_cast<int64_t>(frame_number)) {
            got.visibility.clear();
            got.rigs = callbacks.replay_camera_rigs ? callbacks.replay_camera_rigs()
                                                    : std::vector<game::replay_camera_rig>{};
            got.rigs_frame = static_cast<int64_t>(frame_number);
        }
        if (keeping) {
            if (!callbacks.view_override) {
                // Twelve consecutive floats, the last at camera_address + 44. They are read at
                // each word that matches a rule, so the camera kept is the one in force at the
                // last such word.
                for (int i = 0; i < 12; ++i) got.camera[i] = blend::game_ram_float(work_ram, video->camera_address + 4 * i);
                got.camera_valid = true;
            }
            if (callbacks.record_visibility_list && got.visibility.empty())
                got.visibility = callbacks.record_visibility_list(id);
        }
    }
    const uint32_t at = word & ring_mask;
    // Stored also when no rule matched: the 0 wipes the id that an earlier list left at this
    // position.
    book.records[at] = id;
    book.tracked[at] = tracked ? 1 : 0;

    // Ids 0 and 1 are not record addresses, so the marker hooks are not asked about them. Once a
    // marker's bit is set, later objects cannot move it until word 0 is written again.
    if (id >= 2) {
        if (!(book.marker_set & 1) && callbacks.object_marker_1 && callbacks.object_marker_1(id)) {
            book.marker = at;
            book.marker_set |= 1;
        }
        if (!(book.marker_set & 2) && callbacks.object_marker_2 && callbacks.object_marker_2(id)) {
            book.marker_2 = at;
            book.marker_set |= 2;
        }
    }
}

// ---- Indexing a frame's list ----

void model1::index_objects(logic_frame& f) {
    // The frame must come in fresh with its list filled: the reader masks positions to 32768 words
    // without looking at the size, and object_count is counted up here without being reset.
    const size_t l = picture_list_index ? 1 : 0;
    const list_bookkeeping& book = list_records.lists[l];
    f.slots.clear();
    f.view_zooms.clear();
    f.has_overlay = false;
    f.visibility = list_records.gathered[l].visibility;
    f.rigs = list_records.gathered[l].rigs;

    // A slot with the identity matrix takes the objects drawn before the first matrix command, so
    // slots.back() below is valid from the start.
    object_slot first;
    first.tracked = true;
    f.slots.push_back(std::move(first));

    const list_reader r{f.list};
    bool has_zoom = false;
    float zoom_x = 0.0f, zoom_y = 0.0f;
    bool has_light = false;
    std::array<float, 3> light{};
    std::array<uint32_t, 8> key{};
    // The zoom is noted when something is drawn, under the viewport values in force then. The
    // first zoom stays in the entry, and a different one later marks it unsteady for the rest of
    // the list.
    auto note_zoom = [&] {
        if (!has_zoom) return;
        auto [it, inserted] = f.view_zooms.try_emplace(key, view_zoom{zoom_x, zoom_y, true});
        if (!inserted && (it->second.x != zoom_x || it->second.y != zoom_y)) it->second.steady = false;
    };

    uint32_t pos = 0;
    for (int n = 0; n < command_limit; ++n) {
        const uint32_t p = pos;
        const uint32_t code = r.u32(p);
        switch (code) {
        case 0: pos += 2; break;
        case 7: case 8: pos += 4; break;
        // The length depends on a count in the list: a count of 3 makes this command 8 + 6 = 14
        // words long. A senseless count only moves the walk elsewhere on the ring, where the
        // command limit still bounds it.
        case 4: pos += 8 + 2 * r.u32(p + 4); break;
        case 5: case 6: pos += 6 + 2 * r.u32(p + 4); break;
        case 3:
            for (int k = 0; k < 6; ++k) key[k] = r.u32(p + 4 + 2 * k);
            pos += 16;
            break;
        case 12:
            key[6] = r.u32(p + 2);
            key[7] = r.u32(p + 4);
            pos += 6;
            break;
        case 9:
            zoom_x = r.f32(p + 2);
            zoom_y = r.f32(p + 4);
            has_zoom = true;
            pos += 6;
            break;
        case 10:
            light = view_t::light_vector(r.f32(p + 2), r.f32(p + 4), r.f32(p + 6));
            has_light = true;
            pos += 8;
            break;
        case 1: case 65: {
            note_zoom();
            object_slot& s = f.slots.back();
            if (code == 65) s.overlay = f.has_overlay = true;
            s.models.push_back(r.u32(p + 4));
            // Kept for retain_culled_records, which can draw a record again only if its slot has
            // these objects.
            if (code == 1 && s.has_visibility) {
                game::render_object o;
                o.texture = r.u32(p + 2);
                o.polygon = r.u32(p + 4);
                o.size = r.u32(p + 6);
                s.far_objects.push_back(o);
            }
            ++f.object_count;
            pos += 8;
            break;
        }
        // These objects are neither counted nor put into the slot's models. A list that draws
        // nothing else has an object_count of 0 and is taken by record_frame as having nothing to
        // blend.
        case 2: {
            note_zoom();
            // Vertex records until one of type 0; one pass over the ring is
            // as far as a record chain can reach.
            uint32_t f2 = p + 18;
            for (uint32_t walked = 0; walked <= list_words;) {
                const uint32_t type = r.word(f2 + 2) & 3;
                if (type == 0) break;
                const uint32_t step = type == 2 ? 12 : 20;
                f2 += step;
                walked += step;
            }
            pos = f2 + 4;
            break;
        }
        case 11: {
            object_slot s;
            for (int k = 0; k < 12; ++k) s.matrix[k] = r.f32(p + 2 + 2 * k);
            // The position of the command's first word is the key to what list_written gathered
            // when the V60 wrote that word: record id, tracked byte, markers and extras.
            const uint32_t at = p & ring_mask;
            s.marker_1 = (book.marker_set & 1) && book.marker == at;
            s.marker_2 = (book.marker_set & 2) && book.marker_2 == at;
            s.hud = hud_viewport_at(video, key);
            s.light = light;
            s.has_light = has_light;
            // Without gathered records every object counts as followed.
            s.tracked = true;
            if (!book.records.empty()) {
                s.record = static_cast<int32_t>(book.records[at]);
                if (!book.tracked.empty()) s.tracked = book.tracked[at] != 0;
            }
            const auto v = std::find_if(f.visibility.begin(), f.visibility.end(), [&](const game::record_visibility& e) {
                return e.record == static_cast<uint32_t>(s.record);
            });
            if (v != f.visibility.end()) {
                s.visibility = *v;
                s.has_visibility = true;
            }
            const auto extras = list_extras[l].find(at);
            if (extras != list_extras[l].end()) s.extras = extras->second;
            f.slots.push_back(std::move(s));
            pos += 26;
            break;
        }
        // A break here leaves only the switch, so the counter is set to its limit to end the loop.
        // What was indexed up to this code is kept.
        default: n = command_limit; break;
        }
    }
    // A slot's models are its objects in list order, then its extras: the
    // first object drawn under the matrix names the slot.
    for (object_slot& s : f.slots)
        for (const game::render_object& o : s.extras) s.models.push_back(o.polygon);
}

// ---- Culled records drawn for one more frame ----

void model1::retain_culled_records(logic_frame& f, const logic_frame& c) const {
    if (!callbacks.record_visibility_list || !f.camera_valid || !c.camera_valid || int64_t{f.frame} != int64_t{c.frame} + 2) return;
    const float cut = video ? video->cut_distance : 0.0f;
    if (is_camera_cut(camera_matrix4(c.camera), camera_matrix4(f.camera), cut)) return;

    std::unordered_set<int32_t> present;
    // A slot that has a record but draws nothing does not count as present, so its object can
    // still be brought back.
    for (const object_slot& s : f.slots)
        if (!s.models.empty()) present.insert(s.record);

    const matrix4 new_camera = camera_matrix4(f.camera);
    const matrix4 old_camera_inverse = rigid_inverse(camera_matrix4(c.camera));
    for (const object_slot& s : c.slots) {
        // Skipping retained slots limits the carry to one logic frame; otherwise a culled object
        // would be passed on from frame to frame.
        if (s.retained || !s.has_visibility || s.far_objects.empty() || present.count(s.record)) continue;
        const auto e = std::find_if(f.visibility.begin(), f.visibility.end(), [&](const game::record_visibility& v) {
            return v.record == static_cast<uint32_t>(s.record);
        });
        if (e == f.visibility.end() || !e->visible) continue;
        const double dx = double(e->position[0]) - s.visibility.position[0];
        const double dy = double(e->position[1]) - s.visibility.position[1];
        const double dz = double(e->position[2]) - s.visibility.position[2];
        // Written as a negated test so that a distance that is not a number is skipped too. A
        // record that moved more than 8 units is taken as placed anew, not as moving.
        if (!(std::sqrt(dx * dx + dy * dy + dz * dz) <= 8.0)) continue;

        // The object's world matrix under the old camera, moved as its
        // record moved, seen by the new camera.
        matrix4 world = multiply(old_camera_inverse, camera_matrix4(s.matrix));
        world[12] += float(dx);
        world[13] += float(dy);
        world[14] += float(dz);
        // The copy keeps the old slot's models, extras and flags. It goes after the list's own
        // slots, whose indexes stay as they were, and object_count is not raised.
        object_slot kept = s;
        kept.matrix = to_matrix12(multiply(new_camera, world));
        kept.visibility = *e;
        kept.has_visibility = true;
        kept.retained = true;
        f.slots.push_back(std::move(kept));
    }
}

// ---- Movement between two frames ----

double model1::list_move(const logic_frame& a, const logic_frame& b) {
    // The slots are paired by index, so the movement is measured only if both lists have the same
    // number of slots and each pair has the same first model. Otherwise the result is -1,
    // unmeasured.
    if (a.slots.empty() || a.slots.size() != b.slots.size()) return -1.0;
    std::vector<double> distances;
    for (size_t i = 0; i < a.slots.size(); ++i) {
        const object_slot &x = a.slots[i], &y = b.slots[i];
        if (x.models.empty() != y.models.empty()) return -1.0;
        if (x.models.empty()) continue;
        if (x.models[0] != y.models[0]) return -1.0;
        const double dx = double(x.matrix[9]) - y.matrix[9];
        const double dy = double(x.matrix[10]) - y.matrix[10];
        const double dz = double(x.matrix[11]) - y.matrix[11];
        distances.push_back(std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    if (distances.empty()) return -1.0;
    // The median keeps a few fast objects from deciding the result. For an even count it is the
    // upper of the middle two: of 4 distances, the third smallest.
    const size_t rank = distances.size() / 2;
    std::nth_element(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(rank), distances.end());
    return distances[rank];
}

// ---- The frame end ----

void model1::record_frame(bool draw) {
    record_tile_slides();

    int32_t n = current_frame.list.empty() ? 0 : current_frame.object_count;
    const bool complete = (render_memories.list_status & 0x1F) == 0x1F;
    const uint16_t* words = complete ? picture_list() : nullptr;
    // The game rewrites an unchanged list every frame. The same words with
    // the same extra objects give the same hash: such a list is dropped
    // without copying, indexing or hashing it.
    const bool same_list = complete && !current_frame.list.empty() && current_frame.hash == recorded_hash &&
                           recorded_list == picture_list_index &&
                           std::memcmp(words, current_frame.list.data(), list_words * sizeof(uint16_t)) == 0 &&
                           same_extras(list_extras[picture_list_index ? 1 : 0].entries(), recorded_extras);
    if (complete && !same_list) {
        logic_frame f;
        f.list.assign(words, words + list_words);
        f.hash = m1::change_hash_fold(m1::change_hash_start, std::span<const uint16_t>(f.list));
        f.frame = static_cast<int32_t>(frame_number);
        f.scroll_x = tile_memory.tile_ram[0x5002];
        f.scroll_y = tile_memory.tile_ram[0x5006];
        index_objects(f);
        // This must follow index_objects, which attaches the extras to the slots.
        f.hash = fold_extras(f.hash, f.slots);
        const list_gathering& got = list_records.gathered[picture_list_index ? 1 : 0];
        f.camera = got.camera;
        f.camera_valid = got.camera_valid && video && video->record_blending &&
                         std::any_of(f.slots.begin(), f.slots.end(), [](const object_slot& s) { return s.record != 0; });
        n = f.object_count;

        // An unchanged list is dropped before the costlier steps.
        if (f.hash != current_frame.hash) {
            // This runs after the hash is complete, so carried slots do not enter it and a later
            // copy of the same list still matches.
            retain_culled_records(f, current_frame);
            f.move = list_move(current_frame, f);
            const logic_frame &c = current_frame, &p = previous_frame;
            // Stopping means that a slow movement drops to under a twentieth at an even pace. With
            // a previous move of 0.2, a new move of 0.005 is under the 0.01 limit and counts if
            // the frames are, say, 100, 102 and 104. An unmeasured move of -1 never does.
            f.stopping = f.move >= 0.0 && c.move > 0.01 && c.move < 0.3 && f.move < 0.05 * c.move &&
                         !p.list.empty() && int64_t{f.frame} - c.frame == int64_t{c.frame} - p.frame;
            f.stop_move = f.stopping ? c.move : 0.0;
            // Both steps take the preceding frame from current_frame, so they must run before the
            // frames are shifted below. The shift itself goes from the oldest on, or a frame would
            // be overwritten before it was passed down.
            smooth_turn(f, current_frame);
            follow_records(f, current_frame);
            older_frame = std::move(previous_frame);
            previous_frame = std::move(current_frame);
            current_frame = std::move(f);
        }
        // Either way current_frame's hash is what these words and extras give.
        recorded_extras = list_extras[picture_list_index ? 1 : 0].entries();
        recorded_list = picture_list_index;
        recorded_hash = current_frame.hash;
    }

    fill_scroll_rings();
    render_done = false;
    // For an incomplete or unchanged list this is the count of the frame already held, so blending
    // goes on with it.
    blend_objects = n;
    if (n != 0) return;

    // Nothing to blend: the frame is drawn now, as it is.
    current_frame = previous_frame = older_frame = logic_frame{};
    if (!draw) return;
    // A host that runs the next machine frame early draws this one after it.
    if (hold_frame_end)
        frame_end_pending = true;
    else
        draw_capture();
}

void model1::set_smooth(bool on) {
    // Setting the same state again must not throw away the frames gathered so far.
    if (blending_on == on) return;
    blending_on = on;
    for (std::vector<tile_slide>& v : tile_slides) v.clear();
    current_frame = previous_frame = older_frame = logic_frame{};
    for (list_gathering& g : list_records.gathered) {
        g.visibility.clear();
        g.rigs.clear();
        // No machine frame matches -1, so the next word that matches a rule fetches afresh, even
        // within the same machine frame.
        g.rigs_frame = -1;
    }
    keep_request = false;
}
