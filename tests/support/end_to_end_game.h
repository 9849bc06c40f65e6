#pragma once
// The end-to-end test game: a small hand-assembled V60 program and its
// polygon ROM, written as a folder of extracted images that the program runs
// like a real game. Later tests reuse it (the host's window and screenshots,
// the recompiler's lockstep run), so it is built from plain calls and knows
// nothing of the tests.
//
// What it does: at reset it fills the 3D colour tables once, then loops
// forever; every pass of the loop is at least one machine frame's worth of
// writes: it copies tile RAM (plane 0), three characters, the palette entries
// it uses and display list 0 from its ROM, sets the boot word, marks the list
// ready and counts the pass in work RAM.
//
// What it draws each frame (at 4:3, scale 1, 496 x 384): plane 0 behind the
// 3D, framed tiles in a dark blue; a red square facing the eye in the middle
// (248 +- 40, 211 +- 40); a green triangle above and right of it (apex 323,
// 146, base row 216 from column 283 to 363); a blue quadrilateral at the
// left (50-100, 261-311, a direct polygon); and a yellow band of tiles over
// rows 200-215 in front of all of it. The same picture every frame.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct end_to_end_game {
    std::vector<uint8_t> program;   // maincpu.bin: 16 MB
    std::vector<uint8_t> polygons;  // polygons.bin: the two object models
    std::vector<uint8_t> ioboard;   // ioboard.bin when the game shows its inputs

    // Writes maincpu.bin, polygons.bin and the other images the program asks
    // for (small blank ones) into `folder`, which must exist.
    void write_images(const std::string& folder) const;
};

// A scene change for the tests that need one: from the game loop's pass
// `from` on, for `passes` passes, the display list holds no 3D objects (the
// square and the triangle vanish, the direct polygon stays); then they
// come back.
struct end_to_end_cut {
    uint32_t from = 0;
    uint32_t passes = 0;  // 0: no cut
};

// How the game boots, for the boot and save tests: the boot word is set from
// the loop's pass `boot_word_from` on (1: the first pass; 0: never), and at
// pass `count_at` the game adds one to its boot count in NVRAM (0: never;
// the first count over fresh all-ones NVRAM makes it 1). Counting a few
// passes in keeps a boot that is cut short (a hidden boot redone after the
// host changed the EEPROM) from counting.
// With `stamp_nvram` every pass also writes the pass counter into the first
// and the last word of NVRAM, so a save file that mixes two versions shows.
struct end_to_end_boot {
    uint32_t boot_word_from = 1;
    uint32_t count_at = 0;
    bool stamp_nvram = false;
};

// What the game can do besides its loop.
// - `show_inputs`: an I/O board whose Z80 copies the three input bytes and
//   analog channels 0-2 into the I/O window, and the game draws them on the
//   bottom rows: tile row 41 holds the 24 input bits (byte 0 bit 0 first,
//   every second column from column 4; yellow = pressed), tile rows 43, 45
//   and 47 a bar for each channel (32 tiles from column 4, tile k yellow when
//   the value is above 8k).
// - `square_shift`: the square moves: every other pass of the game loop
//   draws it that many units to the right (4 pixels a unit at its distance),
//   so consecutive frames alternate between the two places.
// - `boot`: how it boots and counts its boots (above).
// - `vr_scenery`: the game also plays Virtua Racing's part for the extended
//   draw distance: each pass it publishes a visible-cell list of one cell
//   (0x11, also the camera cell, R21) from the game's publishing routine
//   (the count byte written at 0xFF7DC5), then rewrites the first word of
//   the view's matrix command from the game's list writer (0xFF8500), called
//   from its scenery point (return address 0xFF846F) with the anchor cell
//   0x11 in R22. The course's cell table (ROM 0x2A0000) gives cell 0x12 one
//   scenery object, a magenta square left of and above the red one
//   (columns 68-128, rows 91-151): the game never draws it, so it shows
//   only when the extended draw distance adds it.
// - `vr_race`: with the scenery's routines, the game also walks Virtua
//   Racing's game states through one race every end_to_end_race_cycle passes
//   of its loop (a counter at end_to_end_race_phase): attract (3) from phase
//   0, course selection (16) from end_to_end_race_selection, the race start
//   (18) from end_to_end_race_start, the race (20) from end_to_end_race_running,
//   the race-end model 0x100EDE in the display list from end_to_end_race_end
//   to end_to_end_race_over, then attract again. From the race start on, two
//   car records are active (the player's, 0x400D00, at 0x501320, and one
//   rival, 0x400F80; course selection clears them and takes the other
//   fourteen records out of the race); while racing both move a
//   little every pass. Each race pass the game's list writer is called from
//   the player's car drawing point (return address 0xFEFB46) with the
//   player's record in R19. Each pass ends with a wait that makes it about
//   one machine frame long.
// - `link_mode`: the link variant, a cabinet of a linked pair (1 the
//   master, 2 the slave; 0 no link): at reset the game enables its link
//   board and writes the mode into link RAM byte 1 with byte 4 (its block
//   counts) set; every pass it writes its pass counter into its block (link
//   RAM 16) and draws the peer's count, as the exchange left it in the
//   peer's block (16 + 452 x the peer's mode), on tile row
//   end_to_end_peer_row: its low 16 bits, bit 0 first, every second column
//   from column 4, yellow = set. Plane rows from that one on aren't copied.
struct end_to_end_options {
    end_to_end_cut cut;
    bool show_inputs = false;
    float square_shift = 0.0f;
    end_to_end_boot boot;
    bool vr_scenery = false;
    bool vr_race = false;
    // The race variant's passes in state 20 before the race-end model; other
    // than 60 the phases after end_to_end_race_running move along with it.
    uint32_t race_frames = 60;
    int link_mode = 0;
    // The plane's fill (colour 1, pen 1) is chosen each pass by the NVRAM
    // byte at end_to_end_backdrop_byte: 0 to 7 pick end_to_end_backdrops[n],
    // any other value (fresh NVRAM) keeps the dark blue. Cabinets booted from
    // folders seeded differently then show one colour each.
    bool nvram_backdrop = false;
    // Virtua Racing's game state reads attract mode (3) every pass, so that
    // players can always join.
    bool hold_attract = false;
};
end_to_end_game build_end_to_end_game_with(const end_to_end_options& options);
inline end_to_end_game build_end_to_end_game(end_to_end_cut cut = {}, bool show_inputs = false) {
    end_to_end_options o;
    o.cut = cut;
    o.show_inputs = show_inputs;
    return build_end_to_end_game_with(o);
}
inline end_to_end_game build_end_to_end_game(end_to_end_cut cut, float square_shift) {
    end_to_end_options o;
    o.cut = cut;
    o.square_shift = square_shift;
    return build_end_to_end_game_with(o);
}
inline end_to_end_game build_end_to_end_game(end_to_end_cut cut, end_to_end_boot boot) {
    end_to_end_options o;
    o.cut = cut;
    o.boot = boot;
    return build_end_to_end_game_with(o);
}

// Where the input display puts input bit i (byte i / 8, bit i % 8) and
// tile k of channel c's bar, as tile-RAM name indices of plane 0.
inline constexpr int end_to_end_input_row = 41;
inline constexpr int end_to_end_input_column(int i) { return 4 + 2 * i; }
inline constexpr int end_to_end_bar_row(int channel) { return 43 + 2 * channel; }
inline constexpr int end_to_end_bar_column(int k) { return 4 + k; }

// The link variant's row of the peer's count; bit i at column 4 + 2i.
inline constexpr int end_to_end_peer_row = 38;
inline constexpr int end_to_end_peer_column(int i) { return 4 + 2 * i; }
inline constexpr int end_to_end_peer_bits = 16;

// Work-RAM address of the loop's 32-bit pass counter.
inline constexpr uint32_t end_to_end_pass_counter = 0x500100;
// ... and of the passes left of a cut.
inline constexpr uint32_t end_to_end_cut_left = 0x500104;
// ... and of the moving square's place (0 home, 1 shifted).
inline constexpr uint32_t end_to_end_square_shifted = 0x500108;
// The race variant's phase counter and the phases where its states begin.
inline constexpr uint32_t end_to_end_race_phase = 0x500110;
inline constexpr uint32_t end_to_end_race_cycle = 100;
inline constexpr uint32_t end_to_end_race_selection = 10;
inline constexpr uint32_t end_to_end_race_start = 20;
inline constexpr uint32_t end_to_end_race_running = 30;
inline constexpr uint32_t end_to_end_race_end = 90;
inline constexpr uint32_t end_to_end_race_over = 93;
inline constexpr uint32_t end_to_end_race_end_model = 0x100EDE;
// The race variant's wait at the end of each pass (loop turns).
inline constexpr uint32_t end_to_end_race_wait = 28000;
// The link variant's copy of the peer's count.
inline constexpr uint32_t end_to_end_peer_count = 0x500118;
// NVRAM address of the 32-bit boot count (end_to_end_boot::count_at).
inline constexpr uint32_t end_to_end_boot_count = 0x400000;
// NVRAM address of the backdrop's colour choice (nvram_backdrop), and the
// colours it picks (0xRRGGBB as the picture shows them).
inline constexpr uint32_t end_to_end_backdrop_byte = 0x400010;
inline constexpr std::array<uint32_t, 8> end_to_end_backdrops = {0xA52121, 0x21A521, 0xA58410, 0x8421A5,
                                                                  0x1094A5, 0xC6C6C6, 0xC65210, 0x214284};
// NVRAM addresses of the two stamps (end_to_end_boot::stamp_nvram).
inline constexpr uint32_t end_to_end_first_stamp = 0x400004;
inline constexpr uint32_t end_to_end_last_stamp = 0x40FFFC;

// Points of the 4:3 picture at scale 1 that a test can check, with their
// colours (0xRRGGBB).
// A point inside the extended draw distance's magenta square (`vr_scenery`).
inline constexpr int end_to_end_scenery_x = 98, end_to_end_scenery_y = 121;
inline constexpr uint32_t end_to_end_scenery_colour = 0xFF00FF;

struct end_to_end_point {
    int x;
    int y;
    uint32_t colour;
    const char* what;
};
const std::vector<end_to_end_point>& end_to_end_points();

} // namespace test_support
