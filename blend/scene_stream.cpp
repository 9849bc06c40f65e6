// Scene streams: the section marks, the record writers and their readers.
#include "blend/scene_stream.h"

#include <array>
#include <cstddef>

// The mark is the stream's length at the moment of the call, so it has to be made before the
// section's first byte is put.
void mark_section(scene_stream& stream, const char* name) {
    stream.sections.emplace_back(stream.bytes.size(), name);
}

// The count goes first, as 64 bits, so that read_visibility_records can check it against the bytes
// left before it makes room. The field order here and there must stay the same.
void put_visibility_records(scene_stream& stream, const std::vector<game::record_visibility>& records) {
    stream.put<uint64_t>(records.size());
    for (const auto& r : records) {
        stream.put(r.record);
        stream.put_block(r.position.data(), 12);
        stream.put_flag(r.visible);
    }
}

// The matrix, bounds and light are written only when their flag is set, so an object's length
// varies and each flag must come before its part. read_render_object follows the same order; a
// change to one needs the same change in the other.
void put_render_object(scene_stream& stream, const game::render_object& o) {
    stream.put(o.texture);
    stream.put(o.polygon);
    stream.put(o.size);
    stream.put(o.record);
    stream.put_flag(o.has_matrix);
    if (o.has_matrix) stream.put_block(o.matrix.data(), 48);
    stream.put(o.colour_scale);
    stream.put_flag(o.has_bounds);
    if (o.has_bounds) {
        stream.put_block(o.bounds.centre, 12);
        stream.put_block(o.bounds.half_extent, 12);
        stream.put(o.bounds.radius);
    }
    stream.put(o.identity);
    stream.put_flag(o.has_light);
    if (o.has_light) stream.put_block(o.light.data(), 12);
}

void put_render_objects(scene_stream& stream, const std::vector<game::render_object>& objects) {
    stream.put<uint64_t>(objects.size());
    for (const auto& o : objects) put_render_object(stream, o);
}

namespace {

using rig = game::replay_camera_rig;

// Where each member of a rig lies in its 1316-byte block (the struct's own
// layout; its padding is written as zero so equal rigs give equal bytes).
// The two flags are bytes of their own, handled apart.
struct rig_field {
    std::size_t offset, size;
};
// Writer and reader both walk this table. A member added to the rig but not listed here would be
// written as zeros and come back with its default value.
constexpr std::array<rig_field, 9> rig_fields{{
    {offsetof(rig, id), sizeof(rig::id)},
    {offsetof(rig, view_cameras), sizeof(rig::view_cameras)},
    {offsetof(rig, view_rotations), sizeof(rig::view_rotations)},
    {offsetof(rig, sky_shifts), sizeof(rig::sky_shifts)},
    {offsetof(rig, zooms), sizeof(rig::zooms)},
    {offsetof(rig, view_identities), sizeof(rig::view_identities)},
    {offsetof(rig, car_matrix), sizeof(rig::car_matrix)},
    {offsetof(rig, texture), sizeof(rig::texture)},
    {offsetof(rig, model), sizeof(rig::model)},
}};
constexpr std::size_t rotations_flag = offsetof(rig, has_rotations);
constexpr std::size_t car_matrix_flag = offsetof(rig, has_car_matrix);

} // namespace

void put_replay_rig(scene_stream& stream, const game::replay_camera_rig& r) {
    std::array<uint8_t, replay_rig_bytes> block{};
    const auto* source = reinterpret_cast<const uint8_t*>(&r);
    for (const auto& f : rig_fields) std::memcpy(block.data() + f.offset, source + f.offset, f.size);
    // Each flag is stored as exactly 0 or 1, which read_replay_rig turns back into a bool.
    block[rotations_flag] = r.has_rotations ? 1 : 0;
    block[car_matrix_flag] = r.has_car_matrix ? 1 : 0;
    stream.put_block(block.data(), block.size());
}

// Failure is sticky: once ok is false, each later call zeroes its output and returns false, so
// callers can make several reads and test ok once at the end. With 10 bytes left, a request for 12
// moves nothing forward and gives 12 zero bytes.
bool scene_reader::get_block(void* out, std::size_t length) {
    if (!ok || length > remaining()) {
        ok = false;
        if (length) std::memset(out, 0, length);
        return false;
    }
    // A zero length skips the copy, since memcpy must not be given a null pointer even for no
    // bytes.
    if (length) std::memcpy(out, data + position, length);
    position += length;
    return true;
}

bool scene_reader::get_flag(bool& value) {
    uint8_t byte = 0;
    const bool read = get(byte);
    value = byte != 0;
    return read;
}

// Refuses a count whose items could not fit in what is left, which keeps a damaged count from
// causing a huge resize. Dividing avoids the overflow that count * item_size could have: with 100
// bytes left and 17-byte items, 5 passes and 6 fails. An item_size of 0 skips the check.
bool scene_reader::get_count(uint64_t& count, std::size_t item_size) {
    if (!get(count)) return false;
    if (item_size && count > remaining() / item_size) {
        ok = false;
        count = 0;
        return false;
    }
    return true;
}

bool read_words(scene_reader& reader, std::vector<uint16_t>& words) { return reader.get_vector(words); }

bool read_bytes(scene_reader& reader, std::vector<uint8_t>& bytes) { return reader.get_vector(bytes); }

bool read_visibility_records(scene_reader& reader, std::vector<game::record_visibility>& records) {
    uint64_t count = 0;
    records.clear();
    if (!reader.get_count(count, visibility_record_bytes)) return false;
    records.resize(static_cast<std::size_t>(count));
    for (auto& r : records) {
        reader.get(r.record);
        reader.get_block(r.position.data(), 12);
        reader.get_flag(r.visible);
    }
    // The loop does not stop at a failed read, so a partly filled list is dropped here as a whole.
    if (!reader.ok) records.clear();
    return reader.ok;
}

bool read_render_object(scene_reader& reader, game::render_object& o) {
    // Clears what a reused object held, as parts whose flag is unset are not read.
    o = {};
    reader.get(o.texture);
    reader.get(o.polygon);
    reader.get(o.size);
    reader.get(o.record);
    reader.get_flag(o.has_matrix);
    if (o.has_matrix) reader.get_block(o.matrix.data(), 48);
    reader.get(o.colour_scale);
    reader.get_flag(o.has_bounds);
    if (o.has_bounds) {
        reader.get_block(o.bounds.centre, 12);
        reader.get_block(o.bounds.half_extent, 12);
        reader.get(o.bounds.radius);
    }
    reader.get(o.identity);
    reader.get_flag(o.has_light);
    if (o.has_light) reader.get_block(o.light.data(), 12);
    if (!reader.ok) o = {};
    return reader.ok;
}

bool read_render_objects(scene_reader& reader, std::vector<game::render_object>& objects) {
    uint64_t count = 0;
    objects.clear();
    // Objects vary in length, so this only bounds the count; the stream can still run out inside
    // an object.
    if (!reader.get_count(count, render_object_min_bytes)) return false;
    objects.resize(static_cast<std::size_t>(count));
    for (auto& o : objects)
        if (!read_render_object(reader, o)) break;
    if (!reader.ok) objects.clear();
    return reader.ok;
}

bool read_replay_rig(scene_reader& reader, game::replay_camera_rig& r) {
    std::array<uint8_t, replay_rig_bytes> block{};
    r = {};
    // The whole block is read before any member is set, so a short stream leaves the rig at its
    // defaults.
    if (!reader.get_block(block.data(), block.size())) return false;
    auto* target = reinterpret_cast<uint8_t*>(&r);
    for (const auto& f : rig_fields) std::memcpy(target + f.offset, block.data() + f.offset, f.size);
    r.has_rotations = block[rotations_flag] != 0;
    r.has_car_matrix = block[car_matrix_flag] != 0;
    return true;
}
