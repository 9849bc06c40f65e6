#pragma once
// The record through which a game module changes what the board does. Every
// hook is optional: an empty hook means the board's own behaviour at that
// point, so a record with every hook empty gives plain hardware.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "blend/blend_hook_types.h"
#include "game/list_word_hook.h"
#include "render3d/render_hook_types.h"
#include "video/video_hook_types.h"

class model1;

namespace game {

// Base of a game module's own state, shared between the module's hooks.
struct gameplay_state {
    virtual ~gameplay_state() = default;
    uint32_t cheats = 0;  // the cheat bits in force
};

// An inclusive range of 32-bit V60 values (addresses or program counters).
struct range32 {
    uint32_t first = 0;
    uint32_t last = 0;
};

// 38 hooks and five plain fields, in a fixed order.
struct gameplay_callbacks {
    uint32_t cheat_mask = 0;  // cheat bits the module supports
    std::shared_ptr<gameplay_state> state;

    // Board core.
    std::function<void()> on_reset;
    std::function<void()> frame_begin;
    std::function<void()> frame_end;
    std::function<void(model1* other)> link_sync;
    uint32_t watch_address = 0;  // watched work-RAM word (0 = none)
    std::function<void(uint16_t lane_mask)> on_watched_write;
    std::function<uint32_t(uint32_t pc, uint32_t word)> copro_read;
    std::function<uint32_t(uint32_t pc, uint32_t word)> copro_write;
    range32 read32_range;  // data addresses; last below first covers `first` alone
    std::function<uint32_t(uint32_t pc, uint32_t address, uint32_t value)> on_read32;
    range32 read16_pc_range;  // program counters, not data addresses
    std::function<uint16_t(uint32_t pc, uint32_t address, uint16_t value)> on_read16;

    // Display lists and 3D.
    list_word_hook extra_objects;  // optionally gated by program counter
    std::function<std::optional<std::array<float, 12>>(int list)> view_override;
    std::function<bool(uint32_t record)> object_marker_1;
    std::function<bool(uint32_t record)> object_marker_2;
    std::function<bool(uint32_t record, uint32_t model)> is_replay_target;
    std::function<std::vector<replay_camera_rig>()> replay_camera_rigs;
    std::function<std::optional<replay_sky_inputs>()> replay_sky;
    std::function<std::vector<replay_tiles>()> replay_overlay_tiles;
    std::function<bool(uint32_t record, uint32_t& texture, uint32_t& polygon, uint32_t& size)> substitute_object;
    std::function<std::vector<render_object>(uint32_t record, uint32_t polygon)> attached_objects;
    std::function<std::vector<record_visibility>(uint32_t record)> record_visibility_list;
    std::function<void()> before_render;
    std::function<void()> spare_hook;  // nothing sets or calls it

    // Render settings of replays.
    std::function<std::vector<uint8_t>()> save_render_settings;
    std::function<bool(const std::vector<uint8_t>&)> load_render_settings;
    std::function<bool(const model1& source)> sync_render_settings;

    // Object remapping and drawing.
    std::function<void(uint32_t record, uint32_t& texture, uint32_t& polygon, uint32_t& size)> remap_object_1;
    std::function<void(uint32_t record, uint32_t& texture, uint32_t& polygon, uint32_t& size)> remap_object_2;
    std::function<object_effects(uint32_t record, uint32_t texture, uint32_t polygon, uint32_t size,
                                 const float* polygon_data)>
        effects_for_object;
    std::function<std::optional<uint32_t>(uint32_t polygon, uint32_t flags)> quad_colour;

    // Tile video and picture shape.
    std::function<std::optional<uint16_t>(uint32_t tile_word)> colour_override;
    std::function<std::vector<uint32_t>(std::string_view name)> screen_hashes;
    std::function<std::optional<std::string_view>(uint32_t hash)> screen_name;
    std::function<bool(uint32_t value, bool current)> wide_allowed;
    std::function<bool()> sky_allowed;
    std::function<bool(int layer)> sky_on_layer;
    std::function<bool(int layer, uint32_t* pixels, int width, int height, int side_width)> fill_layer_sides;
    std::function<uint64_t(int layer)> layer_revision_extra;
    std::function<tile_cache_policy(int layer, bool flag)> layer_cache_policy;
};

} // namespace game
