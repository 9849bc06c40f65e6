#pragma once
// One emulated Model 1 main board: the V60 and its memory map, the 424-line
// scanline scheduler with the interrupt controller, two timers and the serial
// link to the sound board, the I/O window, the TGP at high or low level, and
// the picture, 3D and blending state that the video subsystems keep in it.
//
// A host constructs it, calls enable_sound(), installs its hooks and link
// board, calls reset() and then run_frame() once per machine frame. The V60's
// address spaces keep pointers into the board, so it never moves: hold it by
// value or through a unique owner.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "blend/camera_motion.h"
#include "blend/logic_frame.h"
#include "board/link_board.h"
#include "board/list_extras.h"
#include "board/opcode_counts.h"
#include "board/tgp_fifo.h"
#include "common/one_job_worker.h"
#include "common/picture.h"
#include "cpu/v60.h"
#include "game/game_types.h"
#include "game/gameplay.h"
#include "render3d/crack_steps.h"
#include "render3d/gpu3d_records.h"
#include "render3d/raytrace.h"
#include "render3d/receiver.h"
#include "render3d/render_memories.h"
#include "render3d/view.h"
#include "video/sky_art.h"
#include "video/tile_memory.h"
#include "video/frame_parts.h"
#include "video/wide_screen.h"

class m1audio;
class gpu3d;
class row_pool;
struct direct_group_extents;

class model1io;
class model1io2;
struct tgp_lle_status;

class model1 : public v60_bus {
public:
    // The ROM images a board is built from, in this order.
    struct regions {
        enum index : int {
            maincpu, copro_tables, copro_data, polygons, sndcpu, pcm1, pcm2,
            tgp_program, ioboard, ioboard2, mpegcpu, mpeg, count
        };
        static constexpr std::array<std::string_view, count> names{
            "maincpu", "copro_tables", "copro_data", "polygons", "sndcpu", "pcm1",
            "pcm2", "tgp_program", "ioboard", "ioboard2", "mpegcpu", "mpeg"};

        std::array<std::vector<uint8_t>, count> images;
        game::id game_id{};
        bool playback_machine = false;
    };

    using link_board = model1_link_board;
    using logic_frame = ::logic_frame;

    // The TGP on the MB86233 core; absent while the TGP runs at high level.
    struct tgp_lle;
    struct tgp_lle_deleter {
        void operator()(tgp_lle* lle) const;
    };

    // The TGP data ROM as 32-bit words; nothing fills it at high level.
    struct data_region {
        std::vector<uint32_t> words;
        uint32_t word(uint32_t index) const { return index < words.size() ? words[index] : 0; }
    };

    // Board time: a line is line_ticks of the 16 MHz clock, a frame the lines
    // 0-last_scanline, and a timer period counts timer_unit ticks.
    static constexpr int line_ticks = 656;
    static constexpr int last_scanline = 423;
    static constexpr int64_t timer_unit = 2048;

    explicit model1(regions&& images);
    ~model1() override;
    model1(const model1&) = delete;
    model1& operator=(const model1&) = delete;

    void reset();
    void enable_sound();
    // Off: every V60 read goes through the bus slots (a reference for the
    // direct read pages' speed and results). Takes effect at the next line.
    void set_direct_reads(bool on);
    void set_volumes(float first, float second);
    bool has_analog_input(int channel) const;
    bool set_analog_input(int channel, uint8_t value);
    void copro_reset();

    // ---- Memory map ----
    uint16_t bus_read16(uint32_t address);
    void bus_write16(uint32_t address, uint16_t data, uint16_t mask);
    uint8_t read8(uint32_t address) override;
    void write8(uint32_t address, uint8_t data) override;
    uint16_t read16(uint32_t address) override;
    void write16(uint32_t address, uint16_t data) override;
    uint32_t read32(uint32_t address) override;
    void write32(uint32_t address, uint32_t data) override;
    uint16_t io_read16(uint32_t address) override;
    void io_write16(uint32_t address, uint16_t data) override;

    // ---- Scheduler, interrupts, timers, serial link, I/O window ----
    void run_frame();
    void run_scanline();
    int irq_callback();
    void irq_raise(int n);
    void irq_control_w(uint8_t value);
    uint8_t irq_mask_r() const { return irq_mask; }
    void irq_mask_w(uint8_t value);
    void timer_tick(int ticks);
    uint16_t timer_r(unsigned index);
    void timer_period_w(unsigned index, uint16_t period);
    void uart_tick(int ticks);
    void uart_write(uint8_t byte);
    uint8_t uart_status() const;
    uint8_t uart_read();
    void sound_ready();
    uint8_t io_board_r(int index);
    void io_board_w(int index, uint8_t value);
    void io_board_tick(int ticks);
    void bank_w(uint32_t address, uint16_t value, uint16_t mask);
    uint16_t fifoin_status_r() const { return 0xFFFF; }
    // A profile without a boot word counts as booted at once.
    bool past_boot() const;

    // ---- TGP at high level: the V60's ports and the FIFO operations ----
    uint16_t v60_copro_ram_adr_r(uint32_t offset, uint16_t mask);
    void v60_copro_ram_adr_w(uint32_t offset, uint16_t data, uint16_t mask);
    uint16_t v60_copro_ram_r(uint32_t offset, uint16_t mask);
    void v60_copro_ram_w(uint32_t offset, uint16_t data, uint16_t mask);
    uint16_t v60_copro_fifo_r(uint32_t offset, uint16_t mask);
    void v60_copro_fifo_w(uint32_t offset, uint16_t data, uint16_t mask);
    // Both halves of the FIFO port at once, as an aligned 32-bit access
    // makes them: the word the low half takes (or the high half pushes).
    // Defined in board/tgp_fifo_port.h.
    inline uint32_t v60_copro_fifo_take();
    inline void v60_copro_fifo_push(uint32_t word);
    void fifoout_push(uint32_t word);
    void fifoout_push_f(float value);
    uint32_t fifoin_pop();
    float fifoin_pop_f();
    // Cosine and sine of an angle of 65536 units a turn, exact at the quarter turns.
    static float tcos(int16_t angle);
    static float tsin(int16_t angle);

    // ---- TGP at high level: table ports (32 bits wide; nothing on this board calls them) ----
    uint32_t copro_ramadr_r(uint32_t offset, uint32_t mask);
    void copro_ramadr_w(uint32_t offset, uint32_t data, uint32_t mask);
    uint32_t copro_ramdata_r(uint32_t offset, uint32_t mask);
    void copro_ramdata_w(uint32_t offset, uint32_t data, uint32_t mask);
    uint32_t copro_sincos_r(uint32_t offset, uint32_t mask);
    void copro_sincos_w(uint32_t offset, uint32_t data, uint32_t mask);
    uint32_t copro_inv_r(uint32_t offset, uint32_t mask);
    void copro_inv_w(uint32_t offset, uint32_t data, uint32_t mask);
    uint32_t copro_isqrt_r(uint32_t offset, uint32_t mask);
    void copro_isqrt_w(uint32_t offset, uint32_t data, uint32_t mask);
    uint32_t copro_atan_r(uint32_t offset, uint32_t mask);
    void copro_atan_w(uint32_t offset, uint32_t data, uint32_t mask);
    uint32_t copro_data_r(uint32_t offset, uint32_t mask);
    void copro_data_w(uint32_t offset, uint32_t data, uint32_t mask);

    // ---- TGP at high level: the function library ----
    // Each function pops its operands from fifo_in and pushes its results into
    // fifo_out; the game's after-push function decides which one runs. The
    // trailing number is the function's number in the TGP program, where it
    // has one.
    uint32_t ram_get_i();
    float ram_get_f();
    void fadd();             // 0
    void fsub();             // 1
    void fmul();             // 2
    void fdiv();             // 3
    void matrix_push();      // 5
    void matrix_pop();       // 6
    void matrix_write();     // 7
    void clear_stack();      // 8
    void matrix_mul();       // 9
    void anglev();           // 10
    void triangle_normal();
    void normalize();
    void acc_seti();
    void transpose();
    void anglep();           // 15
    void matrix_ident();     // 16
    void matrix_read();      // 17
    void matrix_trans();     // 18
    void matrix_scale();     // 19
    void matrix_rotx();      // 20
    void matrix_roty();      // 21
    void matrix_rotz();      // 22
    void intercept();
    void transform_point();  // 26
    void fcos_m1();          // 28
    void fsin_m1();          // 27
    void fcosm_m1();         // 30
    void fsinm_m1();         // 29
    void distance3();        // 31
    void ftoi();
    void itof();
    void acc_set();          // 36
    void acc_get();          // 37
    void acc_add();          // 38
    void acc_sub();          // 39
    void acc_mul();          // 40
    void acc_div();          // 41
    void f42();              // 42
    void xyz2rqf();
    void f43();              // 43
    void matrix_sdir();
    void fsqrt();            // 45
    void f47();
    void f52();
    void matrix_rdir();
    void f56();
    void int_normal();
    void matrix_readt();
    void acc_geti();
    void int_point();
    void push_and_ident();
    void catmull_rom();
    void distance();         // 67
    void cpa();              // 72
    void vmat_store();       // 74
    void vmat_restore();     // 75
    void vmat_mul();         // 77
    void vmat_read();        // 78
    void matrix_rtrans();    // 82
    void matrix_unrot();     // 79
    void f80();              // 80
    void vmat_save();        // 84
    void vmat_load();        // 85
    void ram_setadr();       // 86
    void f92();              // 92
    void f93();              // 93
    void f94();              // 94
    void vmat_flatten();     // 95
    void vmat_load1();       // 96
    void ram_trans();        // 97
    void f99();              // 99
    void f102();             // 102
    void f103();             // 103

    // ---- TGP at low level ----
    bool use_tgp_program(const std::vector<uint8_t>& image);
    void lle_reset();
    uint16_t lle_v60_r(uint32_t address);
    void lle_v60_w(uint32_t address, uint16_t data, uint16_t mask);
    uint64_t tgp_cycles_executed() const { return tgp_cycles; }
    tgp_lle_status tgp_status() const;
    // An opaque snapshot of the low-level TGP; null without one.
    std::shared_ptr<void> save_lle_state() const;
    bool restore_lle_state(const std::shared_ptr<void>& state);

    // ---- Saved machine state (board/saved_state.h) ----
    struct simulation_state;
    // False, and the state untouched, with a link board when `with_link` is
    // false or while the advanced I/O board runs.
    bool save_simulation_state(simulation_state& state, bool with_link) const;
    // False, and the board untouched, when the state does not fit this board.
    bool load_simulation_state(const simulation_state& state, bool with_link);
    void copy_tile_memory(std::vector<uint16_t>& characters, std::vector<uint16_t>& tiles) const;
    // Puts both memories back and marks everything changed; false on a size mismatch.
    bool load_tile_memory(const std::vector<uint16_t>& characters, const std::vector<uint16_t>& tiles);

    // ---- Display settings and free camera (video/display_settings.cpp) ----
    struct free_cam_pose {
        float x = 0.0f, y = 0.0f, z = 0.0f, yaw = 0.0f, pitch = 0.0f;
    };
    // The replay camera's override: the machine stores it unchanged.
    struct replay_camera {
        std::array<float, 5> pose{};
        int32_t view = 0;  // 0-5
        bool follow = false;
        uint32_t target = 0;  // record id, 0 = none
        bool anchor_flag = false;
    };
    // The replay camera's running state, reset whenever the override changes.
    struct replay_camera_state {
        bool view_in_force = false;
        float sky_x = 0.0f, sky_y = 0.0f;
        std::array<bool, 3> progress{};
    };
    void set_render_scale(int scale);
    void set_aspect(float aspect);
    void resize_frame();
    void set_free_cam(bool on);
    void free_cam_reset();
    void set_free_cam_pose(const free_cam_pose& pose);
    void free_cam_move(float forward, float strafe, float rise, float turn, float tilt);
    bool set_replay_camera(const std::optional<replay_camera>& camera);

    // ---- Frame composition (video/screen_update.cpp) ----
    void screen_update(bitmap_rgb32& picture, const rectangle& clip);
    bool let_machine_go();
    void redraw();
    bool copy_picture_from(const model1& other);
    void clear_moire_marks(bitmap_rgb32& picture, const rectangle& clip);
    bool replay_overlay_image(bitmap_rgb32& image, uint64_t& hash, uint64_t& generation);
    void draw_back_layers(bitmap_rgb32& picture, const rectangle& clip, bool real_front_layers);
    void draw_front_layers(bitmap_rgb32& picture, const rectangle& clip);

    // ---- Frame parts and the CPU compositor (video/frame_parts.cpp) ----
    using gpu_parts = ::gpu_parts;
    // What an image slot last showed of a bitmap, so that its generation
    // changes only with its pixels.
    struct kept_image {
        const bitmap_rgb32* source = nullptr;
        uint64_t source_generation = 0;
        uint64_t generation = 0;
        std::vector<uint32_t> copy;
    };
    // Returns 0 when nothing was drawn, 1 when `parts` holds the picture, 2
    // when it was drawn whole into the frame picture.
    int32_t render_parts(double t, gpu_parts& parts, bool present);
    // The composed colour 0x00RRGGBB of output pixel (x, y); with stop >= 0
    // the composition ends before the first placement of image `stop`.
    static uint32_t compose_pixel(const gpu_parts* parts, int x, int y, int stop);
    // The host's CPU compositor: out = w x h opaque pixels.
    static void compose_cpu(const gpu_parts& parts, int w, int h, std::vector<uint32_t>& out);
    // The same picture one pixel at a time on the calling thread: the
    // reference the tests and the benchmark hold compose_cpu to.
    static void compose_cpu_plain(const gpu_parts& parts, int w, int h, std::vector<uint32_t>& out);
    uint32_t parts_below(int x, int y) const;
    bool frame_blank() const;
    void parts_begin(bitmap_rgb32& frame);
    void parts_end(bitmap_rgb32& frame);
    void parts_composite(bitmap_rgb32& out, uint64_t& hash, uint64_t& generation, const std::vector<int>& layers);
    void parts_layer(int layer, const bitmap_rgb32& bitmap, bool stretch, float shift_x, float shift_y);
    const bitmap_rgb32& padded_middle(const bitmap_rgb32& src, bitmap_rgb32& out, uint64_t& key, uint64_t& generation,
                                      uint64_t source_generation);
    const bitmap_rgb32& stretched(int slot, const bitmap_rgb32& src, int first_row, int rows, float shift, bool padded,
                                  uint64_t source_generation);
    static uint64_t kept_gen(kept_image& k, const bitmap_rgb32& bitmap, uint64_t source_generation);
    void draw_arcade_frame();
    static uint64_t trace_ns();

    // ---- 2D overlay over the 3D (video/overlay.cpp) ----
    void build_overlay_mask(bitmap_rgb32& frame, const rectangle& clip);
    void apply_overlay_stencil(bitmap_rgb32& frame, const rectangle& clip);
    void add_overlay_parts(const rectangle& clip);
    // A front-composite pixel that hides the overlay: drawn, and not darker
    // than 9 in all of red, green and blue.
    static bool visible_front_pixel(uint32_t pixel) {
        return pixel != 0xFF000000u && ((pixel & 0xFF) >= 9 || ((pixel >> 8) & 0xFF) >= 9 || ((pixel >> 16) & 0xFF) >= 9);
    }

    // ---- Edge smoothing (video/edge_smooth.cpp) ----
    void edge_smooth(bitmap_rgb32& frame, bool parts);

    // ---- Layer caches and layer drawing (video/layer_cache.cpp) ----
    struct layer_cache {
        int64_t drawn_frame = -1;  // -1: nothing cached
        int32_t flags = 0;
        int32_t extra = 0;
        bool wide = false;
        bitmap_rgb32 picture;  // (496 + 2 x extra) x 384; column `extra` starts the 4:3 area
        std::vector<int16_t> row_first = std::vector<int16_t>(384);
        std::vector<int16_t> row_end = std::vector<int16_t>(384);
        std::vector<uint8_t> curtain_rows = std::vector<uint8_t>(384);
        std::vector<uint32_t> coords;  // source map, kept when the video profile asks
        uint64_t redraw_count = 0;
        bool sides_filled = false;
        double slide_key = -1.0;
    };
    // What a layer depends on besides its layout.
    struct layer_revision {
        uint64_t tiles = 0;
        uint64_t palette = 0;
        uint8_t hud_state = 0;
        uint64_t module = 0;
    };
    struct backdrop_picture {
        bitmap_rgb32 picture;
        int64_t frame = -1;  // -1: unbuilt
        int32_t extra = 0;
        bool sky = false;
        bool wide = false;
        uint64_t backdrop_generation = 0;
        std::vector<uint32_t> backdrop_coords;
        bool opaque = false;  // every pixel drawn with alpha 0
    };
    layer_revision current_layer_revision(int layer) const;
    bool layer_layout_changed(int layer, int flags, double slide_key) const;
    bool layer_needs_redraw(int layer, int flags, double slide_key, const layer_revision& revision) const;
    layer_cache& cached_layer(int layer, int flags);
    void prepare_layers();
    // Draws a layer into the frame (with `blit` false: everything but the
    // blit, so its cache is up to date). True when the blit covers the whole
    // frame with opaque pixels, leaving nothing of what lay below. With a
    // `key`, appends what the blit's pixels depend on, or clears the key when
    // they depend on more than the layer's picture and the blit's settings.
    bool draw_tiles(bitmap_rgb32& frame, const rectangle& clip, int layer, int flags, bool blit = true,
                    std::vector<uint64_t>* key = nullptr);
    // M1_TILE_SKIP: hexadecimal, bit L leaves layer L undrawn.
    static uint32_t parse_tile_skip(const char* text);
    static uint32_t read_tile_skip();  // the process's value, read once
    void build_backdrop(int flags);
    void blit_plain(bitmap_rgb32& frame, const bitmap_rgb32& picture, const layer_cache* cache, bool stretch);
    void blit_shifted(bitmap_rgb32& frame, const bitmap_rgb32& picture, const layer_cache* cache, bool stretch,
                      float x_shift, float y_shift);
    void blit_sliding(bitmap_rgb32& frame, const bitmap_rgb32& picture, const float* offsets);
    void draw_replay_overlay(bitmap_rgb32& frame);
    // The game's HUD and mode byte, work RAM 0x1138.
    uint8_t hud_state() const { return work_ram.size() > 0x1138 ? work_ram[0x1138] : 0; }

    // ---- Wide screen, frame parts, sky art and blending steps that later work fills ----
    void fill_backdrop_sides(bitmap_rgb32& picture, int layer, int flags);
    void clip_scrolling_sides(bitmap_rgb32& picture, int layer, int flags);
    void find_curtains(layer_cache& cache, int layer, int flags);
    // ---- Wide screen (video/wide_screen.cpp) ----
    bool hud_edge_pinning_active() const;
    float hud_edge_offset(float min_x, float max_x) const;
    float screen_edge_offset(float min_x, float max_x) const;
    struct hud_view_shift {
        float offset = 0.0f;
        float y = 0.0f;
    };
    hud_view_shift hud_view_offset(float x, float y, bool viewport) const;
    void pin_hud_point(render3d::point_t* point, float offset) const;
    int64_t hud_cell(const bitmap_rgb32& picture, int column, int band, int base, int scroll) const;
    void pin_hud_tiles(bitmap_rgb32& picture, int layer, wide_screen::hud_plan* plan);
    bool rebuild_hud_bands(layer_cache& cache, uint64_t band_mask);
    // Layer 1's band update in place of a redraw; true when it was done.
    bool update_hud_bands(layer_cache& cache, int flags, double slide_key, const layer_revision& revision);
    struct found_colour {
        uint32_t colour = 0;
        bool found = false;
    };
    static found_colour backdrop_colour(const bitmap_rgb32& picture, int x0, int x1, uint32_t colour);
    static wide_screen::stitch_result stitch_pattern(const uint8_t* pens, int rows, int period);
    uint32_t curtain_pixel(const layer_cache& cache, int row, int column) const;
    uint32_t backdrop_hash() const;
    bool side_rows_excluded(int layer, int row) const;
    // True when the layer slides between logic frames: `offsets` gets each
    // line's scroll and slide_phase the position between the two records.
    bool smooth_tile_slide(int layer, float* offsets);
    // The sky's sub-frame shift; a view below 4 takes that replay view's
    // value where the ring has one.
    static constexpr int no_replay_view = 4;
    void smooth_sky_shift(float& x, float& y, int view = no_replay_view);
    int sky_identity();
    void tgp_render(bitmap_rgb32& picture, const rectangle& clip, int pass);

    // ---- Replacement sky art (video/sky_art.cpp) ----
    using sky_art = ::sky_art;
    using gpu_image = ::gpu_image;
    std::vector<std::string> sky_names() const;
    void init_skies();
    // Takes a picture for the named sky; false (the sky unchanged) for a bad
    // size, too few pixels or an unknown name.
    bool load_sky(const std::string& name, std::vector<uint32_t> pixels, int width, int height);
    bool prepare_sky(sky_art& art);
    void set_sky_filter(bool on);
    void find_sky();
    bool sky_ready(const sky_art& art);
    bool sky_agrees(const sky_art& art, int x, int offset) const;
    bool sky_pending(gpu_image& image) const;
    // Draws the active sky in place of the backdrop; false when no row of
    // the backdrop shows the sky plane (nothing drawn).
    bool draw_sky(bitmap_rgb32& frame, float x_shift, float y_shift);
    // The sky as frame parts: image slot 6 in pieces, and solid bands above
    // and below the art.
    void parts_sky(const sky_art& art, int x0, int y0, int yo, bool stretch);
    static void scale_sky_px(const sky_art& art, int scale, bool smooth, std::vector<uint32_t>& out,
                             const sky::runner& run);
    void scale_sky(const sky_art& art);
    // Waits for the sky job in flight, which stops giving way to pictures.
    void wait_sky_job();
    // The hash of name-table column `column` of the sky plane over tile rows 1 to rows - 1.
    uint64_t sky_plane_column_hash(int column, int rows) const;
    bool sky_smoothing() const;
    // ---- Side art of the widened screen (video/side_art.cpp) ----
    bool load_screen(const std::string& name, std::vector<uint32_t> pixels, int width, int height);
    // Red, green, blue of the left side, then of the right.
    std::array<float, 6> side_gains(const side_art& art) const;
    void draw_screen_sides(bitmap_rgb32& target);
    // The side-art entry named for the screen now shown; null when none.
    const side_art* side_candidate() const;

    // ---- Tile video, 3D pipeline and frame blending (their own folders) ----
    void capture_arcade_frame();
    void video_start();
    void screen_vblank_model1(int state);
    uint16_t model1_listctl_r(unsigned index);
    void model1_listctl_w(unsigned index, uint16_t data, uint16_t mask);
    void model1_paletteram_w(unsigned index, uint16_t data, uint16_t mask);
    void list_written(int list, unsigned word);
    void sky_scroll_written(unsigned address);
    void record_frame(bool draw);
    void keep_still();
    void smooth_cut();
    void set_smooth(bool on);

    // ---- Frame blending: logic frames, camera turn, scroll rings (blend/) ----
    void index_objects(logic_frame& frame);
    void retain_culled_records(logic_frame& frame, const logic_frame& current) const;
    // Median distance the objects moved from a to b; -1 when the slots don't correspond.
    static double list_move(const logic_frame& a, const logic_frame& b);
    void smooth_turn(logic_frame& frame, const logic_frame& current) const;
    void follow_records(logic_frame& frame, const logic_frame& current) const;
    void record_tile_slides();
    void fill_scroll_rings();
    // The sky scroll the game's RAM settles at; returns y.
    int sky_settled(int& x, int& y) const;
    struct sky_reading {
        uint16_t x_word = 0, y_word = 0;
        float x = 0.0f, y = 0.0f;
    };
    sky_reading sky_scroll_from_ram(bool select) const;

    // ---- Frame blending: presentation and kept pictures (blend/) ----
    // The picture for presentation moment t (machine frames on the frame
    // counter's clock); `draw`: the host presents it. Always true.
    bool render_smooth(double t, bool draw);
    void smooth_screen_update(double t);
    void draw_capture();
    void finish_capture();
    void swap_still();
    bool tile_slide_scroll(int line, uint8_t mode, double t, float& out) const;
    bool sky_reaches(const sky_sample& sample);
    void smooth_zoom(const std::array<uint32_t, 8>& key, float& x, float& y) const;
    bool smooth_matrix(uint32_t polygon, float* out);
    void smooth_state(float& factor, int& previous, int& current, float* position) const;

    // ---- Frame blending: slot pairing and matrix blend (blend/blend_slots.cpp) ----
    // Pairs the slots of P with those of C and writes one blended matrix per
    // slot of C for the factor alpha (0 = P, 1 = C; above 1 eases past C).
    void blend_slots(const logic_frame& previous, const logic_frame& current, double alpha);
    // Pairs the extra objects of each blended slot of C with those of its
    // partner in P (partners: per C slot, the P slot or -1).
    void pair_extras(const logic_frame& previous, const logic_frame& current, const std::vector<int32_t>& partners);
    // out = the blended matrix of extra object `index` of slot blend_slot,
    // whose own matrix in C is `matrix`.
    void smooth_extra(uint64_t index, const std::array<float, 12>& matrix, float* out) const;
    // The camera repair that later work fills, and the blending by records
    // (blend/record_blend.cpp) for games whose lists carry records and a camera.
    int repair_by_camera(const logic_frame& previous, const logic_frame& current, std::vector<int32_t>& pairing,
                         const std::vector<char>& repairable);
    void blend_by_records(const logic_frame& previous, const logic_frame& current, double alpha);
    // Written by each blend_slots call for the slots of its C; read while the
    // picture is drawn, on the same thread.
    std::vector<std::vector<int32_t>> extra_pairs;
    // Per slot, the extras of P they were paired with; points into the P of
    // the last call, which stays unchanged while the picture is drawn.
    std::vector<const std::vector<game::render_object>*> extra_origins;
    // The camera repair's results for the last call (reset by blend_slots).
    bool camera_step_cut = false, camera_step_continuous = false, camera_matrices_ready = false;
    std::vector<float> camera_residuals;
    std::vector<std::array<float, 12>> camera_matrices;
    std::vector<char> loose_pairs;
    // The record blending's earlier matrices of extra objects, by (slot << 32) | index.
    std::unordered_map<uint64_t, std::array<float, 12>> blend_extra_from;
    bool blend_camera_valid = false;
    // The record blending's camera rotation at the blend factor, in the
    // layout of a camera's first nine values; valid with blend_camera_valid.
    std::array<float, 9> blend_camera_rotation{};
    // ---- Render scenes (blend/render_scene.h, blend/scene_capture.cpp) ----
    struct render_scene;
    // Captures the presented state at a frame boundary. On entry `scene` is
    // the recording's previous scene (or null), on success the new one, which
    // shares what did not change; `bytes` is the memory it adds. Returns ""
    // or the message, leaving `scene` as it was.
    std::string capture_render_scene(std::shared_ptr<const render_scene>& scene, std::size_t& bytes);
    static uint64_t render_scene_3d_records(const render_scene& scene);
    // Whether `id` is a model of the current logic frame, in a slot's models or extras.
    bool recorded_scene_has_model(uint32_t id) const;
    // ---- Render scene load (blend/scene_load.cpp) ----
    // What the last load decoded, so that the next load copies unchanged RAM
    // pages and reuses unchanged logic frames instead of decompressing them.
    struct replay_decode_cache;
    std::shared_ptr<replay_decode_cache> decode_cache;  // made by the first load
    // Puts a captured scene back on a playback machine and redraws it;
    // returns "" or the message (the board is then partly loaded).
    std::string load_render_scene(const render_scene& scene);

    // ---- Replay camera (render3d/replay_camera.cpp) ----
    // The picture's camera transform: a world point w is seen at R w + P.
    struct replay_view_t {
        std::array<std::array<float, 3>, 3> rows{};  // R, row by row
        std::array<float, 3> position{};             // P
        float heading = 0.0f;   // 2048 units a turn
        float vertical = 0.0f;
    };
    replay_view_t replay_view;
    bool replay_view_active = false;  // set and cleared with replay_camera_running.view_in_force
    std::optional<std::array<float, 2>> replay_sky_shift;
    std::optional<std::array<float, 2>> replay_zoom;
    std::optional<game::render_object> replay_object;  // the followed car's body, pushed once a walk
    void update_replay_camera();
    bool replay_camera_anchor(uint32_t record, std::array<float, 12>& matrix, bool strict);
    std::vector<uint32_t> replay_camera_targets() const;
    const game::replay_camera_rig* replay_camera_rig(uint32_t id) const;
    bool replay_scene_ready() const;
    bool replay_camera_available_at(double t);
    // A view point through the replay camera: yaw and eye offset taken off,
    // R p + P, then both put back.
    void replay_camera_point(float (&p)[3]) const;

    // ---- Frame blending: camera repair of pairings (blend/camera_repair.cpp) ----
    // The camera's motion between pairs of logic frames; a record is
    // overwritten when its later frame comes again, else in ring order.
    std::array<camera_motion, 16> camera_motions{};
    int32_t camera_motion_next = 0;  // the next entry to overwrite

    // ---- Host hooks: empty means the board's own behaviour ----
    // Replaces the board's own exchange at line 384 (the link board's
    // transport is a different thing: the exchange the board runs itself).
    std::function<void(uint64_t frame, link_board&)> link_exchange;
    std::function<void(uint64_t frame, link_board&)> after_link_exchange;
    // Bit 8 of the result set: its low byte is delivered to the V60.
    std::function<int(uint64_t frame, int scanline)> uart_byte_source;
    std::function<void(uint64_t frame, int scanline, uint8_t byte)> uart_byte_observer;
    std::function<void(uint32_t pc)> v60_instruction_hook;
    std::function<void(int cycles)> v60_slice_runner;
    std::function<void(int scanline)> scanline_observer;

    // ---- I/O window and inputs ----
    uint8_t io_window_ram[2048] = {};
    uint8_t input_bytes[3] = {0xFF, 0xFF, 0xFF};
    uint8_t analog_bytes[8] = {};
    uint8_t output_latch = 0;
    std::vector<int16_t> samples;  // 48 kHz stereo; the host empties it each frame
    std::unique_ptr<link_board> link;
    bool external_link_exchange = false;
    int scanline = 0;
    uint8_t saved_inputs[3] = {};

    std::array<std::vector<uint8_t>, regions::count> rom_regions;
    game::id game_id;
    bool playback_machine;
    std::function<void()> tgp_reset;
    game::gameplay_callbacks callbacks;
    game::video_profile* video = nullptr;
    const game::profile* profile = nullptr;
    v60_device cpu;

    // ---- Tile video state ----
    ::tile_memory tile_memory;
    bitmap_rgb32 frame_picture;
    std::vector<uint32_t> palette_colours = std::vector<uint32_t>(8192);
    uint64_t palette_revision = 0;
    bool frame_output = true;
    std::array<uint64_t, 8> layer_revisions{};
    uint64_t screen_revision = 0;
    // Runs a picture's layer work beside its 3D pass.
    one_job_worker layer_worker;

    // ---- Display settings and frame composition ----
    int32_t render_scale = 1;
    float aspect = 4.0f / 3.0f;
    int32_t extra_columns = 0;
    bool scaled_render = false;
    bool hd_raster = false;
    bool free_cam = false;
    free_cam_pose free_cam_pose_now;  // the pose in force
    std::array<float, 12> free_cam_matrix{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // rows r0-r2, then t
    std::optional<replay_camera> replay_camera_override;
    replay_camera_state replay_camera_running;
    bool wide_next = false;
    bool wide = false;
    const side_art* side_screen = nullptr;  // the chosen side-art screen; none yet
    bool edge_smoothing = false;
    gpu_parts* parts_target = nullptr;  // the frame parts being built; null for one picture
    bool parts_abandoned = false;
    bool overlay_requested = false;
    bool redrawing = false;
    bool frame_cleared = false;
    bool picture_ready = false;
    bool picture_in_parts = false;
    int32_t polygons_drawn = 0;
    int32_t polygons_shown = 0;
    uint64_t last_3d_ns = 0;
    // The 3D statistics of the last picture: its frame and its 3D time (the
    // GPU's hand-off or the CPU fill).
    uint64_t picture_3d_frame = 0;
    double picture_3d_ms = 0.0;
    // The 3D draw count of the last picture: the objects its display-list
    // walks pushed (a picture drawn without 3D leaves 0).
    int32_t drawn_3d_objects = 0;
    std::optional<uint32_t> logged_backdrop;  // M1_LOG_BACKDROP's last hash
    int32_t blend_top = 0x40000000;     // rows translucent 3D pixels were laid in
    int32_t blend_bottom = -1;
    std::function<void()> continuation;    // the host's one-shot continuation
    std::function<void()> pending_finish;  // frame blending's finish step
    int64_t planes_frame = -1;             // machine frame of the last plane refresh
    // Statistics for the host's trace, cleared when it reads them: plane
    // refreshes that decoded every entry, and the time of all refreshes.
    uint64_t full_plane_refreshes = 0;
    uint64_t plane_refresh_ns = 0;

    // ---- Layer caches ----
    // Jobs of prepare_layers write their own layer_caches[L] and
    // layer_drawn_revision[L] only, from several pool threads at once.
    std::array<layer_cache, 8> layer_caches;
    std::array<layer_revision, 8> layer_drawn_revision{};
    backdrop_picture backdrop;
    // The frame as the back layers left it, kept once the same back layers
    // were drawn twice running, and what it was made of: a screen whose back
    // layers stand still is copied instead of composed again.
    bitmap_rgb32 back_frame;
    std::vector<uint64_t> back_frame_key;
    bool back_frame_kept = false;
    // Layers 7, 5, 3 and 1 laid over each other at their own size, while none
    // has a pixel between opaque and transparent (laying them one by one then
    // gives the same frame), and what they were made of.
    bitmap_rgb32 front_layers;
    std::vector<uint64_t> front_layers_key;
    bool front_layers_usable = false;
    wide_screen::state wide_state;
    bool preparing_layers = false;
    int32_t slide_redraw_layer = -1;  // the layer frame blending redraws for a tile slide
    double slide_phase = 0.0;         // frame blending's slide phase
    uint64_t prepared_layer_count = 0;
    uint64_t prepare_layers_ns = 0;   // statistic: time of the parallel preparations
    uint32_t tile_skip = read_tile_skip();
    std::vector<int> blit_columns;    // the shifted blit's column map
    bitmap_rgb32 replay_overlay;      // the replay overlay image (CPU)
    uint64_t replay_overlay_hash = 0;
    uint64_t replay_overlay_generation = 0;

    // ---- Replacement sky art state ----
    // The sky job's thread writes sky_job_pixels only, and the board reads it
    // only once sky_job is ready; the destructor waits for the job.
    struct sky_job_key {
        const sky_art* art = nullptr;
        int32_t scale = 0;
        bool smooth = false;
        uint64_t version = 0;
        uint64_t start_frame = 0;
        uint64_t id = 0;
    };
    struct sky_colour_key {
        const uint32_t* buffer = nullptr;
        const sky_art* art = nullptr;
        int32_t scale = 0;
    };
    struct sky_statistics {
        uint64_t builds = 0, build_ns = 0;
        uint64_t scalings = 0, scale_ns = 0;
    };
    std::vector<sky_art> skies;  // built once; the pointers below point into it
    sky_art* active_sky = nullptr;
    sky_art* sky_candidate = nullptr;
    int32_t sky_offset = 0;
    int32_t sky_found_x = 0;
    bool sky_filter = false;
    std::vector<uint32_t> sky_pixels;
    const sky_art* sky_ready_art = nullptr;
    int32_t sky_ready_scale = 0;
    uint64_t sky_generation = 0;
    uint64_t sky_sequence = 0;
    std::future<uint64_t> sky_job;
    std::shared_ptr<std::atomic<bool>> sky_job_hurry;  // shared with the job: set while someone waits for it
    sky_job_key sky_job_for;
    std::vector<uint32_t> sky_job_pixels;
    uint32_t sky_above = 0;
    uint32_t sky_below = 0;
    sky_colour_key sky_colours_for;
    std::vector<int32_t> sky_columns;
    bool stopped_redraw = false;  // the host redraws a stopped machine
    // A pending sky-art job's result is taken at once (the free camera's
    // redraw from the menu must show the finished sky).
    bool wait_for_sky = false;
    sky_statistics sky_stats;
    // ---- Side art state ----
    struct side_drawn {
        const side_art* entry = nullptr;
        std::array<float, 6> gains{};
    };
    std::vector<side_art> side_screens;
    side_drawn side_key;
    bitmap_rgb32 side_picture;
    uint64_t side_generation = 0;
    // ---- Frame parts, overlay and edge smoothing state ----
    gpu_parts* current_parts = nullptr;  // the parts of the current picture; null when it is whole
    gpu_parts own_parts;                 // frame-end pictures and captures
    // Per frame row: low int16 the first, high int16 the end column of the
    // pixels drawn there ((0, 0): none). Frame widths stay below 32768.
    std::vector<uint32_t> row_spans;
    int32_t spans_width = 0;           // the frame width row_spans describe
    bool spans_stale = false;          // the next parts_begin clears everything
    // What the frame end's drawing threw (a layer job that failed): its
    // picture is not to be shown; the host's picture step takes it.
    std::exception_ptr picture_failure;
    bool compose_parts = false;        // the host composes parts at this render scale
    bool arcade_parts = false;
    bool count_objects_only = false;
    bool draw_while_counting = true;
    int32_t object_count = 0;
    std::array<kept_image, 2> kept_layers;  // 0: layer 6, 1: layer 4
    struct keyed_bitmap {
        bitmap_rgb32 bitmap;
        uint64_t key = ~uint64_t{0};
        uint64_t generation = 0;
    };
    std::array<keyed_bitmap, 2> padded_layers;
    std::array<keyed_bitmap, 4> stretched_layers;  // image slots 0-3
    std::vector<int32_t> stretch_map;
    uint64_t padded = 0;  // statistic: padded copies made
    keyed_bitmap back_composite;   // layers 2, 0 (key: the change hash)
    keyed_bitmap front_composite;  // layers 7, 5, 3, 1
    keyed_bitmap overlay_picture;  // the overlay pass drawn as a part
    int32_t overlay_box[4] = {0, -1, 0, -1};  // left, right, top, bottom; empty while right < left
    bool overlay_as_part = false;
    int32_t overlay_width = 0;     // the frame width the mask buffers are addressed with
    std::vector<uint8_t> overlay_mask;
    std::vector<uint32_t> overlay_saved;
    // One write list a band: low 32 bits a pixel index, high 32 the new value.
    std::vector<std::vector<uint64_t>> edge_lists;
    double edge_ms = 0.0;

    // ---- 3D pipeline: display lists, walk and scan (render3d/display_list.cpp) ----
    using view_t = render3d::view_t;
    using point_t = render3d::point_t;
    using quad_t = render3d::quad_t;
    enum render_pass : int { main_pass = 0, overlay_pass = 1 };
    void tgp_scan();
    int list_objects();
    const uint16_t* picture_list();
    const uint16_t* set_current_render_list();
    int get_list_number();
    void end_frame();
    void next_batch();
    void draw_objects(bitmap_rgb32& picture, const rectangle& clip);
    int draw_direct(bitmap_rgb32& picture, const rectangle& clip, int position);
    // The list the walks read; positions wrap at 32768 words, values are low word first.
    int32_t readi(int position) const;
    int32_t readi16(int position) const;
    float readf(int position) const;

    // ---- 3D pipeline: view geometry and clipping (render3d/clip.cpp) ----
    void cross_product(point_t* out, const point_t* a, const point_t* b) const;
    float view_determinant(const point_t* a, const point_t* b, const point_t* c) const;
    static float min4f(float a, float b, float c, float d);
    static float max4f(float a, float b, float c, float d);
    float compute_specular(const float (&normal)[3], const float (&light)[3], float n_dot_l, int index) const;
    unsigned fclip_classify(int& level, const quad_t& quad) const;
    void fclip_push_quad(int level, quad_t& quad, unsigned mask);
    void fclip_push_quad_next(int level, quad_t& quad, point_t* a, point_t* b, point_t* c, point_t* d);
    // Ends the process with the capacity message when n more points or q
    // more polygons would not fit.
    void require_geometry_space(int n, int q) const;
    [[noreturn]] void geometry_capacity_failure() const;
    void update_rear_view_origin();
    static bool fclip_isc_bottom(const view_t* v, const point_t* p);
    static bool fclip_isc_top(const view_t* v, const point_t* p);
    static bool fclip_isc_left(const view_t* v, const point_t* p);
    static bool fclip_isc_right(const view_t* v, const point_t* p);
    static void fclip_clip_bottom(const view_t* v, point_t* out, const point_t* a, const point_t* b);
    static void fclip_clip_top(const view_t* v, point_t* out, const point_t* a, const point_t* b);
    static void fclip_clip_left(const view_t* v, point_t* out, const point_t* a, const point_t* b);
    static void fclip_clip_right(const view_t* v, point_t* out, const point_t* a, const point_t* b);
    static constexpr std::ptrdiff_t point_capacity = 2000000;
    static constexpr std::ptrdiff_t quad_capacity = 1000000;

    // ---- 3D pipeline: polygons into the buffers, ordering and drawing ----
    void push_object(uint32_t texture, uint32_t polygon, uint32_t size, float& last_depth, uint32_t record,
                     const game::model_bounds* bounds, bool rear_view, bool not_hud);
    void free_cam_point(point_t* p, bool rear_view, bool main) const;
    // The attached_objects hook's objects for a request under the replay camera.
    void push_attached(uint32_t record, uint32_t polygon, float& last_depth, bool rear_view);
    bool pushing_attached = false;
    // Colour of 5-bit components at a light level 0-63 through the colour table.
    uint32_t table_colour(int red, int green, int blue, int level) const;
    int push_direct(int position);
    std::vector<size_t> direct_groups(const point_t* first_point, const quad_t* first_quad) const;
    void widen_direct(point_t* first_point, quad_t* first_quad);
    void pin_hud_direct(point_t* first_point, quad_t* first_quad);
    direct_group_extents direct_extents(const point_t* first_point, const quad_t* first_quad) const;
    int skip_direct(int position) const;
    // ---- 3D pipeline: crack-closing steps (render3d/crack_steps.cpp) ----
    using edge_t = render3d::edge_t;
    using step_t = render3d::step_t;
    // The open edges of the model at `polygon`, worked out at its first
    // request and served unchanged from then on (never null).
    const std::vector<edge_t>* open_edges(const float* memory, unsigned index, unsigned long count, unsigned size,
                                          unsigned polygon);
    // One instance's step records; colours[i]: polygon i's colour, -1 none.
    void add_step_records(const std::vector<edge_t>& edges, const std::vector<int64_t>& colours, bool rear_view,
                          bool foreground, bool main);
    // Draws the step polygons of `steps` into the batch and empties it.
    void close_steps();
    std::unordered_map<uint32_t, std::vector<edge_t>> edge_cache;
    std::vector<step_t> steps;       // pending for the current batch
    uint32_t next_step_group = 0;    // never reset; wraps
    // ---- 3D pipeline: ordering (render3d/polygon_order.cpp) ----
    // Negative when a is drawn before b: class 0 first, farther first, then gathering order.
    static int compare_quads(const quad_t* a, const quad_t* b);
    void sort_quads();
    void unsort_quads();
    void order_object_parts();
    void draw_quads(bitmap_rgb32& picture, const rectangle& clip);

    // ---- 3D pipeline: CPU fill and row bands (render3d/polygon_fill.cpp, raster.cpp) ----
    void fill_quad(bitmap_rgb32& picture, view_t* v, const quad_t& quad) const;
    void fill_quad_hd(bitmap_rgb32& picture, view_t* v, const quad_t& quad, int colour) const;
    void fill_slope(bitmap_rgb32& picture, view_t* v, int colour, int x1, int x2, int slope1, int slope2, int y1,
                    int y2, int* out1, int* out2) const;
    void fill_line(bitmap_rgb32& picture, view_t* v, int colour, int y, int x1, int x2) const;
    static void draw_hline(bitmap_rgb32& picture, int x1, int x2, int y, int colour);
    void draw_hline_moired(bitmap_rgb32& picture, int x1, int x2, int y, int colour) const;
    static void draw_clipped_line(bitmap_rgb32& picture, const rectangle& clip, int x0, int y0, int x1, int y1,
                                  uint32_t colour, bool stipple);
    void raster_quads(bitmap_rgb32& picture, view_t* v, int count, const float* light);
    // Per-thread drawing state: row bands drawn on pool threads never share it.
    static inline thread_local int s_cur_quad = 0;
    static inline thread_local bool s_cur_mshadow = false;
    static inline thread_local int s_blend_top = 0x40000000;
    static inline thread_local int s_blend_bottom = -1;
    static inline thread_local int s_band_top = -0x40000000;
    static inline thread_local int s_band_bottom = 0x40000000;
    static inline thread_local bool s_in_band = false;
    static inline thread_local rectangle s_band_clip{0, 0, 0, 0};

    // ---- 3D pipeline state ----
    ::render_memories render_memories;
    std::unique_ptr<view_t> view;
    // Appended at the cursors, rewound to the batch starts after each batch.
    zeroed_buffer<point_t> points;
    point_t* point_end = nullptr;
    point_t* point_batch = nullptr;
    zeroed_buffer<quad_t> quads;
    quad_t* quad_end = nullptr;
    quad_t* quad_batch = nullptr;
    zeroed_buffer<quad_t*> sorted_quads;  // the batch in drawing order
    std::ptrdiff_t sorted_count = 0;
    std::vector<quad_t*> sort_scratch;    // the radix sort's second buffer
    // The model-shadow depth rule's owner ids: per frame pixel, the id of the
    // opaque polygon drawn there (owner_base + drawing index + 1). Band jobs
    // write only their own rows.
    std::vector<uint32_t> owner_ids;
    uint32_t owner_base = 0;
    int32_t owner_width = 0;
    int32_t owner_count = 0;
    std::vector<uint8_t> owner_receivers;
    bool owner_active = false;
    double cpu_raster_ms = 0.0;  // the CPU fill's time in the picture being drawn

    // ---- 3D on the GPU: the records of a frame (render3d/gpu_records.cpp) ----
    // While recording, draw_quads hands each ordered batch to record_quads
    // instead of the CPU fill; everything below accumulates over the frame.
    void record_quads(view_t* v, int count);
    void record_line(const rectangle& clip, const point_t& from, const point_t& to, int colour, int32_t batch);
    bool gpu3d_recording = false;
    bool gpu3d_gave_up = false;  // the frame is drawn by the CPU after all
    bool rt_on_gpu = false;
    std::vector<gpu3d_poly> gpu_polys;
    std::vector<gpu3d_span> gpu_spans;
    std::vector<gpu3d_batch> gpu_batches;
    std::vector<const quad_t*> gpu_quad_list;  // every batch's polygons in drawing order
    std::vector<int32_t> gpu_receiver_index;    // per polygon record, with rt_on_gpu
    // The frame's ray-tracing records for the GPU, with rt_on_gpu: receivers,
    // one record per batch, and every batch's hierarchy one after another.
    std::vector<gpu3d_rt_receiver> gpu_receivers;
    std::vector<gpu3d_rt_batch> gpu_rt_batches;
    std::vector<gpu3d_rt_node> gpu_rt_nodes;
    std::vector<gpu3d_rt_triangle> gpu_rt_triangles;
    int32_t gpu_span_rows = 0;                  // rows of the GPU-cut polygons so far
    int32_t gpu_rows_top = 0x40000000, gpu_rows_bottom = -1;
    int32_t gpu_blend_top = 0x40000000, gpu_blend_bottom = -1;
    double gpu_record_ms = 0.0;
    int32_t gpu_picture_width = 0, gpu_picture_height = 0;
    // Span capture: while set, the native fill appends its rows here (owned
    // by the polygon record s_span_owner) instead of drawing them.
    static inline thread_local std::vector<gpu3d_span>* s_span_sink = nullptr;
    static inline thread_local int32_t s_span_owner = 0;
    int32_t drawn_rows[2] = {0x40000000, -1};

    // ---- 3D on the GPU: settings, hand-off, picture check, benchmark (render3d/gpu_handoff.cpp, bench3d.cpp) ----
    // The back end the host lends (owned by the host; null: the CPU draws
    // the 3D) and the host's switches for it.
    gpu3d* gpu3d_renderer = nullptr;
    bool gpu3d_enabled = false;       // the host clears it after failures
    bool gpu3d_target_mode = false;   // GPU pictures go into the back end's target textures
    int32_t gpu3d_target_index = 0;   // the target of the next GPU picture; alternates 0, 1
    int32_t gpu3d_checks_left = 0;    // start-up checks still to pass
    int32_t gpu3d_check_interval = 0; // every N-th GPU picture is compared and logged; below 1: never
    bool gpu3d_loose_check = false;   // the user chose the GPU explicitly: wider limits
    uint64_t gpu3d_pictures = 0, gpu3d_failures = 0, gpu3d_mismatches = 0;
    uint64_t gpu3d_target_pictures = 0;  // of them drawn straight into the renderer's texture
    uint64_t gpu3d_readback_bytes = 0;   // bytes of 3D the GPU sent back to the CPU (the trace takes them)
    bitmap_rgb32 check_picture;       // the CPU's drawing of a checked picture
    bool drawn_on_gpu = false;        // the last picture's 3D came from the GPU
    bool gpu_edge_pass = false;       // the host's GPU compositor smooths the 3D's edges itself
    // What a comparison of a CPU and a GPU picture found.
    struct picture_difference {
        int64_t differing = 0;
        int64_t one_side = 0;        // drawn in one picture only
        int64_t over_tolerance = 0;  // a channel off by more than the rounding limit
        int32_t max_delta = 0;       // the largest channel difference of the others
        int32_t first_x = -1, first_y = -1;
        uint32_t cpu = 0, gpu = 0;   // the first differing pixel on both sides
    };
    static constexpr int32_t rounding_limit = 8;
    static picture_difference compare_pictures(const bitmap_rgb32& cpu, const bitmap_rgb32& gpu);
    picture_difference bench_difference;  // left by bench3d for the start-up check
    // The host's statistics of the GPU 3D.
    struct gpu3d_statistics {
        uint64_t cpu_pictures = 0, checks = 0, checks_differing = 0;
        double gpu_ms = 0.0, elapsed_ms = 0.0;
        size_t polygons = 0;
    };
    gpu3d_statistics gpu3d_stats;
    bool rt_gpu_enabled() const;
    bool gpu3d_on() const;
    bool sync_replay_render_settings(const model1& source);
    void gpu3d_begin(const bitmap_rgb32& picture);
    void gpu3d_end(bitmap_rgb32& picture);
    void rec_replay(bitmap_rgb32& picture);
    void cpu_3d_let_go();
    void recheck_gpu3d();
    bool bench3d(int runs, double& cpu_ms, double& gpu_ms, long long* differing);
    // M1_SERIAL_POLYS: the CPU raster never uses row bands.
    bool serial_polys = read_serial_polys();
    static bool read_serial_polys();
    row_pool* band_pool = nullptr;  // the pool bands run on; null: the process's pool
    float rear_origin[3] = {};
    float rear_axis[3] = {0.0f, 1.0f, 0.0f};
    int32_t picture_list_index = 0;
    bool render_done = false;  // a walk ran since the last scan
    bool rt_gather = false;
    bool gather_only = false;
    bool drawing_blend = false;
    int32_t blend_slot = 0;
    float object_colour_scale = 1.0f;
    // Polygon colours of objects drawn again under the same 3x3 matrix: texture,
    // polygon, size and the matrix's nine bit patterns; 0xFFFFFFFF = not yet lit.
    std::map<std::array<uint32_t, 12>, std::vector<uint32_t>> object_cache;
    bool early_cull = true;  // classify lit polygons against the frustum before lighting them
    bool sight_blocked = false;
    std::array<list_extra_map, 2> list_extras;
    // M1_LIST_AS_SELECTED: the picture always takes the list the control word selects.
    bool list_as_selected = read_list_as_selected();
    static bool read_list_as_selected();  // the process's value, read once
    // The player holds Look back in a race: the view turns behind the car
    // (unless the free camera is on).
    bool look_back = false;
    bool free_camera = false;
    // Ray-traced shadows and reflections: the game host's overrides (empty:
    // the machine's own choice) and their half-resolution switches.
    std::optional<bool> rt_shadows_override;
    std::optional<bool> rt_reflections_override;
    bool rt_shadows_half = false;
    bool rt_reflections_half = false;
    bool rt_shadows_enabled() const;
    bool rt_reflections_enabled() const;

    // ---- Ray tracing on the CPU (render3d/rt_scene.cpp, raytrace.cpp, receiver.cpp) ----
    // The triangles of the batch being gathered, two per eligible polygon;
    // emptied after every batch, so a hierarchy always covers one batch.
    std::vector<model1_raytrace::triangle> scene_triangles;
    // Hierarchies kept by batch index within a picture and refitted in the
    // next picture while their batches keep their shape.
    std::vector<model1_raytrace::bvh> rt_scenes;
    uint64_t rt_scene_calls = 0;  // batches traced in the current picture
    // The hierarchy for the current batch: a kept one for the first four
    // batches of a picture, a fresh one in the caller's scratch after that.
    model1_raytrace::bvh* rt_scene(std::optional<model1_raytrace::bvh>& scratch);
    // The direction towards the picture's light, unit or zero.
    glm::vec3 rt_light(const view_t* v) const;
    // What the drawing step of a batch needs for receivers: shared read-only
    // by the bands.
    struct rt_context {
        const model1_raytrace::bvh* scene = nullptr;  // none: nothing is traced
        glm::vec3 light{0.0f};
        std::vector<model1_raytrace::local_light> lamps;
        bool shadows = false;
    };
    // Draws one polygon of a batch, through a receiver when it takes
    // ray-traced effects.
    void rt_quad_receivers(const rt_context& rt, bitmap_rgb32& picture, view_t* v, const quad_t& q) const;
    // Appends a fetched polygon's two triangles (A, B, N2) and (A, N2, N3).
    void gather_rt_triangles(point_t* const (&corners)[4], uint32_t header, const game::surface_effects& surface,
                             bool coloured, int32_t object_first_triangle);
    // Per-thread receiver shading of the polygon being drawn (set around one
    // polygon by the drawing step of the row bands).
    static inline thread_local const model1_raytrace::receiver* s_receiver = nullptr;
    static inline thread_local const model1_raytrace::bvh* s_bvh = nullptr;
    static inline thread_local uint8_t s_rt_mode = 0;  // bit 0 shadows, bit 1 strong, bit 2 weak reflection
    static inline thread_local model1_raytrace::half_cache<bool>* s_shadow_cache = nullptr;
    static inline thread_local model1_raytrace::half_cache<float>* s_light_cache = nullptr;
    static inline thread_local model1_raytrace::half_cache<std::optional<uint32_t>>* s_reflection_cache = nullptr;
    static inline thread_local const std::vector<model1_raytrace::local_light>* s_local_lights = nullptr;

    // ---- Frame blending state ----
    logic_frame current_frame, previous_frame, older_frame;
    ::list_records list_records;
    ::kept_picture kept_picture;
    bool capture_flags[2] = {};
    bool blending_on = false;
    bool recorder_on = false;
    int32_t blend_objects = 0;  // objects of the newest complete list; 0: nothing is blended
    // The extra objects and list current_frame was made from, so that the
    // same list recorded again is known without hashing it.
    std::map<uint32_t, std::vector<game::render_object>> recorded_extras;
    int32_t recorded_list = -1;
    uint64_t recorded_hash = 0;
    std::array<sky_sample, 16> sky_ring{};  // by frame_number & 15
    std::array<line_scroll_entry, 16> line_scroll_ring{};
    std::array<std::vector<tile_slide>, 8> tile_slides;  // per tile layer, at most four
    float sky_shift[2] = {};  // sub-pixel sky scroll x, y
    bool sky_match[2] = {};
    bool sky_select = false;
    int64_t sky_frame = -1;
    bool keep_request = false;  // a picture was presented (`shown`)
    uint64_t keep_request_frame = ~uint64_t{0};  // the frame counter then

    // ---- Frame blending: presentation ----
    double shown_time = 0.0;        // the presentation moment of that picture
    double slide_time = 0.0;        // t - 2 of the picture being made
    float blend_factor = 1.0f;      // of the picture being drawn; 1 outside drawing
    float smooth_factor = 0.0f;     // of the last presented blend
    std::array<float, 3> smooth_position{};
    bool ease_frames = false;       // the older pair is eased forward instead
    bool stop_drawn = false;        // the ease is a stop and its matrices are final
    bool replay_probe = false;      // render_smooth only updates the replay camera
    int32_t cut_frame = -1;
    int32_t stop_frame = 0;
    bool sky_catch_up = false;
    bool hold_frame_end = false;    // the host holds the frame end's picture back
    bool frame_end_pending = false; // a held frame end waits for finish_capture
    bool slide_fractions_on = false;  // with slide_redraw_layer: the layer being slide-redrawn
    std::array<float, 384> slide_fractions{};
    // The blend tables of the last pairing, one entry per slot of its newer frame.
    struct blend_light {
        std::array<float, 3> direction{};
        float weight = 0.0f;
    };
    std::vector<std::array<float, 12>> blend_matrices;
    std::vector<uint8_t> blend_valid;
    std::vector<std::array<float, 12>> blend_from;
    std::vector<std::array<float, 12>> blend_to;
    std::vector<std::array<float, 12>> blend_own;  // each slot's own matrix in the newer frame (the sight test's)
    std::vector<blend_light> blend_lights;
    double blend_alpha = 0.0;
    std::map<std::array<uint32_t, 8>, std::array<float, 2>> blend_zooms;
    bool blend_cut = false;
    int32_t blend_blended = 0;
    int32_t blend_unmatched = 0;
    int32_t blend_jumped = 0;
    // What smooth_matrix left for the object fetch; cleared after each push.
    struct blend_context_t {
        const std::array<float, 12>* from = nullptr;
        const std::array<float, 12>* to = nullptr;
        const blend_light* light = nullptr;
    } blend_context;

    // ---- Memories and registers ----
    uint64_t frame_number = 0;
    std::vector<uint8_t> backup_ram;
    std::vector<uint8_t> work_ram;
    std::array<std::vector<uint16_t>, 2> display_lists;
    uint64_t list_write_frame[2] = {~uint64_t{0}, ~uint64_t{0}};
    std::vector<uint16_t> palette_ram;
    std::vector<uint16_t> colour_table_ram;
    uint16_t* list_data[2] = {};
    uint16_t* palette_data = nullptr;
    uint16_t* colour_table_data = nullptr;
    const uint8_t* polygon_rom = nullptr;
    const uint8_t* tgp_tables = nullptr;
    uint32_t rom_bank = 0x1000000;
    int32_t uart_tx_holding = -1;
    int32_t uart_tx_shift = -1;
    int32_t uart_rx = -1;
    int32_t uart_tx_countdown = 0;
    int32_t uart_rx_countdown = 0;
    std::unique_ptr<m1audio> sound;
    std::unique_ptr<model1io> io_board;
    std::unique_ptr<model1io2> io_board2;
    uint8_t window_command = 0;
    int64_t window_countdown = 0;
    uint16_t timer_period[2] = {};
    uint16_t timer_last[2] = {};
    int64_t timer_count[2] = {};
    uint16_t spare_latch = 0;
    uint8_t irq_pending = 0;
    uint8_t irq_mask = 0xFF;
    int32_t irq_last_vector = 0;
    std::unique_ptr<tgp_lle, tgp_lle_deleter> tgp_low;
    uint64_t tgp_cycles = 0;
    double slice_fraction = 0.0;

    // ---- TGP at high level ----
    uint32_t sincos_arg = 0;
    uint32_t inv_arg = 0;
    uint32_t isqrt_arg = 0;
    uint32_t atan_args[4] = {};
    uint32_t data_adr = 0;
    uint32_t table_ram_adr = 0;
    data_region tgp_data;
    tgp_fifo fifo_in;
    tgp_fifo fifo_out;
    uint32_t fifo_out_word = 0;
    uint32_t fifo_in_word = 0;
    uint32_t fifo_in_pc = 0;
    float current_matrix[12] = {};
    float matrix_stack[32][12] = {};
    float vmat_slots[21][12] = {};
    int32_t stack_depth = 0;
    float acc = 0.0f;
    float int_hit_point[3] = {};
    uint32_t int_hit_index = 0;
    uint16_t copro_ram_adr = 0;
    uint16_t copro_ram_latch[2] = {};
    uint16_t ram_adr = 0;
    std::unique_ptr<uint32_t[]> copro_ram;
    uint32_t f102_calls = 0;
    // The game's high-level TGP commands by opcode: those it ran and those it
    // had no handler for and dropped. Kept across resets.
    opcode_counts hle_handled;
    opcode_counts hle_unknown;
    // What the TGP's own program asked of the MB86233 core that the core
    // does not model, one line per kind (at most unhandled_tgp_limit lines);
    // empty when nothing was met. Kept across resets, like the counts above.
    static constexpr std::size_t unhandled_tgp_limit = 32;
    std::vector<std::string> unhandled_tgp_calls;
    void note_unhandled_tgp_call(std::string text);

private:
    const game::io_profile* inputs_profile = nullptr;
    // The V60's current program counter, as the hooks and the trace see it.
    uint32_t pc() const { return cpu.reg[v60_device::R_PC]; }
    uint16_t rom_word(uint32_t offset) const;
    // Points the V60's direct read pages at ROM and RAM, as the bank and the
    // read hooks now stand: a word-read hook leaves the pages of its address
    // range null, a hook on the reads of some program counters every page
    // (any read may come from there). map_read_pages_if_stale() maps only
    // when something they depend on changed.
    struct read_page_key {
        uint32_t bank = 0;
        bool direct = false, read16_hooked = false, read32_hooked = false;
        uint32_t read32_first = 0, read32_last = 0;
        bool operator==(const read_page_key&) const = default;
    };
    read_page_key current_read_page_key() const;
    void map_read_pages();
    void map_read_pages_if_stale();
    read_page_key mapped_key;
    bool pages_mapped = false;
    bool direct_reads = true;
    // The image's last partial page and a page past its end, as the bus reads
    // them (erased ROM after the image).
    std::vector<uint8_t> rom_tail_page;
    std::vector<uint8_t> erased_page;
    void raise_line(int bit);
    void lower_line_if_idle();
    void uart_raise();
};
