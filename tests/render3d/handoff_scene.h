#pragma once
// The scene the hand-off tests draw whole frames of: tile layers and a few
// direct polygons, made into frame parts; and a GPU back end that draws as
// the CPU does, so that frames go the GPU's way without a GPU.
#include <algorithm>
#include <memory>

#include "board/model1.h"
#include "game/video_profile.h"
#include "render3d/gpu3d.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace test_support {

// Model shadows on (the CPU fill keeps its owner buffers) and ray tracing allowed.
inline game::video_profile handoff_profile() {
    game::video_profile v;
    v.model_shadow_threshold = 0x100000;
    v.ray_tracing_allowed = 1;
    return v;
}

// A machine with random tile layers and a display list of direct polygons,
// some translucent, drawn at scale 2 as frame parts.
inline std::unique_ptr<model1> layered_machine(const video_game& game, uint32_t seed, bool translucent = true) {
    auto m = game.make_board();
    fill_random(m->tile_memory, {.seed = seed, .blank_pens = 60}, &m->palette_colours);
    for (uint32_t i = 4096 + 9; i < 4096 + 12; ++i) m->palette_colours[i] = 0;
    poke_palette(*m, 4096 + 9, palette_word(31, 0, 0));
    poke_palette(*m, 4096 + 10, palette_word(0, 31, 0));
    poke_palette(*m, 4096 + 11, palette_word(4, 8, 31));
    poke_plain_colour_table(*m);
    display_list l;
    l.texture_data(0x40000, {0x409, 0x40A, 0x40B}).front_view();
    for (int i = 0; i < 12; ++i) {
        const float x0 = -250.0f + 37.0f * float(i), y0 = -180.0f + 27.0f * float(i % 7);
        const float x1 = x0 + 60.0f, y1 = y0 + 45.0f;
        const uint16_t flags = static_cast<uint16_t>(0x0101 | (translucent && i % 3 == 0 ? 0x2000 : 0));
        l.direct(0x40000 + uint32_t(i % 3), {x0, y0, 1}, {x1, y0, 1},
                 {{flags, 0x8000, {x1 + 7.0f, y1, 1}, 1.0f, {x0, y1, 1}}});
    }
    l.end();
    poke_display_list(*m, 0, l);
    m->model1_listctl_w(1, 0x1F, 0xFFFF);
    m->set_render_scale(2);
    return m;
}

// The machine's picture as parts, laid together on the CPU.
inline bitmap_rgb32 parts_picture(model1& m) {
    model1::gpu_parts parts;
    m.parts_target = &parts;
    m.parts_abandoned = false;
    m.screen_update(m.frame_picture, rectangle::of(m.frame_picture));
    m.parts_target = nullptr;
    bitmap_rgb32 out(m.frame_picture.width, m.frame_picture.height);
    model1::compose_cpu(parts, out.width, out.height, out.pixels);
    return out;
}

// Draws exactly as the CPU does, then flips the colour of the first `over`
// pixels by 0x80 a channel and the marker byte of the next `one_side`.
struct fake_gpu : gpu3d {
    model1* m = nullptr;
    int64_t over = 0, one_side = 0;
    bool fail = false, fail_target = false, can_trace = false;
    int renders = 0, target_draws = 0, last_target = -1;

    const char* name() const override { return "fake"; }
    bool is_software() const override { return true; }
    bool render(const gpu3d_poly*, size_t, const gpu3d_span*, size_t, size_t, uint32_t* pixels, size_t bytes,
                int width, int height, int, int, double* gpu_ms) override {
        ++renders;
        if (fail || bytes / 4 < size_t(width) * size_t(height)) return false;
        bitmap_rgb32 b(width, height);
        std::copy(pixels, pixels + b.pixels.size(), b.pixels.begin());
        m->rec_replay(b);
        const int64_t spoilt = std::min<int64_t>(over + one_side, int64_t(b.pixels.size()));
        for (int64_t i = 0; i < spoilt; ++i) b.pixels[size_t(i)] ^= i < over ? 0x808080u : 0x01000000u;
        std::copy(b.pixels.begin(), b.pixels.end(), pixels);
        if (gpu_ms) *gpu_ms = 0.25;
        return true;
    }
    bool has_raytrace() const override { return can_trace; }
    bool enable_raytrace() override { return can_trace; }
    bool render_raytraced(const gpu3d_poly* p, size_t n, const gpu3d_span* s, size_t sn, size_t slots, uint32_t* px,
                          size_t bytes, int w, int h, int top, int bottom, const gpu3d_rt_frame&,
                          double* ms) override {
        return render(p, n, s, sn, slots, px, bytes, w, h, top, bottom, ms);
    }
    bool make_targets(int, int, int) override { return !fail_target; }
    SDL_GPUTexture* target_texture(int) const override { return nullptr; }
    uint64_t target_generation() const override { return 0; }
    bool render_to_target(const gpu3d_poly*, size_t, const gpu3d_span*, size_t, size_t, int, int, int, int,
                          int index) override {
        ++target_draws;
        last_target = index;
        return !fail_target;
    }
    bool has_raytrace_target() const override { return false; }
    bool render_raytraced_to_target(const gpu3d_poly*, size_t, const gpu3d_span*, size_t, size_t, int, int, int, int,
                                    const gpu3d_rt_frame&, int) override {
        return false;
    }
};

} // namespace test_support
