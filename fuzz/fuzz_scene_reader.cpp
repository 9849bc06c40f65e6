// Scene stream readers: the input's first bytes choose a sequence of reads
// (up to 16, one byte each), the rest is the stream they read. Counts are
// forged freely; a read must never size anything beyond the bytes that
// remain, and once one fails every later read must leave its target empty.
#include <cstdlib>

#include "blend/scene_stream.h"
#include "fuzz/fuzz_target.h"

namespace {

fuzz::input with_plan(std::vector<uint8_t> plan, const std::vector<uint8_t>& stream) {
    plan.insert(plan.begin(), static_cast<uint8_t>(plan.size()));
    plan.insert(plan.end(), stream.begin(), stream.end());
    return plan;
}

void check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

std::vector<fuzz::input> fuzz::seeds() {
    game::render_object object;
    object.has_matrix = object.has_bounds = object.has_light = true;
    object.polygon = 0x100EDE;
    scene_stream s;
    put_render_objects(s, {object, {}});
    put_visibility_records(s, {{1, {2, 3, 4}, true}});
    put_replay_rig(s, {});
    s.put_vector(std::vector<uint16_t>{1, 2, 3});
    s.put_vector(std::vector<uint8_t>{9});
    return {with_plan({3, 2, 4, 0, 1}, s.bytes), with_plan({0, 0, 1}, {2, 0, 0, 0, 0, 0, 0, 0x80, 1, 2})};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t steps = std::min<std::size_t>(data[0] & 15, size - 1);
    scene_reader reader(data + 1 + steps, size - 1 - steps);
    volatile std::size_t sink = 0;
    for (std::size_t i = 0; i < steps; ++i) {
        const bool was_ok = reader.ok;
        bool read = false;
        std::size_t items = 0;
        switch (data[1 + i] % 6) {
        case 0: {
            std::vector<uint16_t> v{1};
            read = read_words(reader, v);
            items = v.size();
            break;
        }
        case 1: {
            std::vector<uint8_t> v{1};
            read = read_bytes(reader, v);
            items = v.size();
            break;
        }
        case 2: {
            std::vector<game::record_visibility> v(1);
            read = read_visibility_records(reader, v);
            items = v.size();
            break;
        }
        case 3: {
            std::vector<game::render_object> v(1);
            read = read_render_objects(reader, v);
            items = v.size();
            break;
        }
        case 4: {
            game::replay_camera_rig rig;
            read = read_replay_rig(reader, rig);
            items = rig.id;
            break;
        }
        default: {
            uint64_t value = 1;
            read = reader.get(value);
            items = static_cast<std::size_t>(value);
            break;
        }
        }
        check(read == reader.ok);
        check(reader.position <= reader.size);
        if (!was_ok) check(!read && items == 0);
        if (!read) check(items == 0);
        sink = sink + items;
    }
    return 0;
}
