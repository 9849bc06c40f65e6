#pragma once
// The byte streams a render scene is serialised into, and the cursor that
// reads them back. Values are written in the machine's own little-endian
// byte order; a vector is an unsigned 64-bit count and then its items; an
// optional member is a presence byte (1 = present) and then the value.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "blend/blend_hook_types.h"
#include "render3d/render_hook_types.h"

// A stream being written, with the sections it is cut into: each section
// runs from its offset to the next section's offset, the last to the end.
struct scene_stream {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint64_t, const char*>> sections;  // names are string constants

    void put_block(const void* data, std::size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
    template <class T>
    void put(const T& value) {
        static_assert(std::is_arithmetic_v<T>);
        put_block(&value, sizeof value);
    }
    void put_flag(bool value) { bytes.push_back(value ? 1 : 0); }
    // Items of a type without padding, as one block after their count.
    template <class T>
    void put_items(const T* items, std::size_t count) {
        static_assert(std::has_unique_object_representations_v<T> || std::is_floating_point_v<T>);
        put<uint64_t>(count);
        put_block(items, count * sizeof(T));
    }
    template <class T>
    void put_vector(const std::vector<T>& items) { put_items(items.data(), items.size()); }
};

void mark_section(scene_stream& stream, const char* name);

// 17 bytes a record: the record id, the position, the visible byte.
void put_visibility_records(scene_stream& stream, const std::vector<game::record_visibility>& records);
// Per object: texture, polygon, size, record; matrix (flag + 48 bytes);
// colour scale; bounds (flag + 28 bytes); identity (8 bytes); light (flag +
// 12 bytes).
void put_render_objects(scene_stream& stream, const std::vector<game::render_object>& objects);
void put_render_object(scene_stream& stream, const game::render_object& object);
// A rig as its 1316-byte block; the padding after its two flags is written as zero.
void put_replay_rig(scene_stream& stream, const game::replay_camera_rig& rig);

// Reads a decoded stream. A read that would run past the end clears `ok`;
// from then on every read leaves its target empty (vectors cleared, values
// zero) and fails.
struct scene_reader {
    bool ok = true;
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;

    scene_reader(const uint8_t* bytes, std::size_t length) : data(bytes), size(length) {}
    explicit scene_reader(const std::vector<uint8_t>& bytes) : data(bytes.data()), size(bytes.size()) {}
    scene_reader(std::vector<uint8_t>&&) = delete;  // the reader only points at the bytes

    std::size_t remaining() const { return size - position; }
    bool done() const { return ok && position == size; }

    bool get_block(void* out, std::size_t length);
    template <class T>
    bool get(T& value) {
        static_assert(std::is_arithmetic_v<T>);
        if (get_block(&value, sizeof value)) return true;
        value = T{};
        return false;
    }
    bool get_flag(bool& value);
    // A count of items at least `item_size` bytes each. The count is checked
    // against the bytes that remain before anything is sized by it, so a
    // forged count can neither overflow count x size nor make a huge vector.
    bool get_count(uint64_t& count, std::size_t item_size);
    template <class T>
    bool get_vector(std::vector<T>& items) {
        static_assert(std::has_unique_object_representations_v<T> || std::is_floating_point_v<T>);
        uint64_t count = 0;
        if (!get_count(count, sizeof(T))) {
            items.clear();
            return false;
        }
        items.resize(static_cast<std::size_t>(count));
        return get_block(items.data(), items.size() * sizeof(T));
    }
};

bool read_words(scene_reader& reader, std::vector<uint16_t>& words);
bool read_bytes(scene_reader& reader, std::vector<uint8_t>& bytes);
bool read_visibility_records(scene_reader& reader, std::vector<game::record_visibility>& records);
bool read_render_objects(scene_reader& reader, std::vector<game::render_object>& objects);
bool read_render_object(scene_reader& reader, game::render_object& object);
bool read_replay_rig(scene_reader& reader, game::replay_camera_rig& rig);

// The smallest encodings, which bound a count by the bytes that remain.
inline constexpr std::size_t visibility_record_bytes = 17;
inline constexpr std::size_t render_object_min_bytes = 16 + 1 + 4 + 1 + 8 + 1;
inline constexpr std::size_t replay_rig_bytes = sizeof(game::replay_camera_rig);
