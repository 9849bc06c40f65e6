#pragma once
// Virtua Fighter's registration and module state: the profiles the registry
// holds, the screens the module knows by content, and the one state its hooks
// share on a machine. The per-frame work, the options and the random-fighter
// generator fill the state's groups; each group says which work owns it.
#include "game/game_types.h"
#include "game/gameplay.h"
#include "game/registry.h"
#include "game/video_profile.h"
#include "game/vf/vf_video_types.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class model1;

namespace game::vf {

extern const game::profile PROFILE;
extern const game::io_profile IO_PROFILE;
extern game::video_profile VIDEO;
extern const game::registration REGISTRATION;

// Screens the module recognises by the board's screen-identity hash.
struct screen_row {
    std::string_view name;
    uint32_t hash = 0;
};
inline constexpr std::array<screen_row, 8> vf_screen_table{{
    {"title", 0x6E31A62B},
    {"title", 0x5511DB88},
    {"select", 0xFA5CC994},
    {"select", 0x282467F8},
    {"select", 0xA7C660D4},
    {"select", 0x46FFDDC5},
    {"select", 0x14D0CD96},
    {"select", 0x0BC13456},
}};

// The secret icons by number; 0 and 1 show none.
inline constexpr std::array<std::string_view, 8> SECRET_ICON_NAMES{"",     "",      "jeff", "takeru",
                                                                   "rekka", "score", "aeon", "dural"};

// The boot word that allows a widened picture once the game is past its boot.
inline constexpr uint32_t wide_boot_word = 0x5020F0;

// Character record bytes kept of a rolled fighter across a roll.
inline constexpr std::size_t record_size = 374;
using record_bytes = std::array<uint8_t, record_size>;

struct kept_fighter {
    uint32_t record = 0;
    record_bytes bytes{};
    int32_t kind = 0;
    uint32_t value = 0;
    std::string name;
    float hair_shade = 0.0f, outfit_value = 0.0f;
    int32_t outfit_theme = 0;
    uint32_t made_move_owner = 0, made_character_table = 0;
    bool has_hair_shade = false, has_outfit = false, has_move_owner = false, has_character_table = false;
    int32_t made_character_id = -1;
    std::array<uint8_t, 6> made_move_ids{};
    bool has_move_ids = false;
};

// The Akira-slot choice a record holds.
struct slot_assignment {
    int32_t kind = 0;
    uint32_t value = 0;
};

// One player's build-up block: a leading float, then the block's words.
struct build_block {
    float lead = -1.0f;
    std::array<uint8_t, 2048> bytes{};
};

template <class K, class V>
using hash_map = std::unordered_map<K, V>;  // made with maximum load factor 1.0

class gameplay_state : public game::gameplay_state {
public:
    explicit gameplay_state(model1& board);

    // 1. Base and board (`cheats` is the base's).
    model1& machine;

    // 2. Options kept as state (the facade sets them).
    uint8_t kage_unmasked = 0;
    uint8_t clock_held = 0;
    int32_t akira_slot = 0;  // 0 to 7
    std::array<uint8_t, 2> slot_strand_codes{};
    uint8_t random_on = 0, random_moves = 0, random_cpu = 0;
    uint8_t select_was_showing = 0;
    uint8_t strands_moved = 0, codes_patched = 0, image_holds_random = 0;

    // 3. Secret icon.
    uint8_t icon_wanted = 0;
    uint8_t icon_shown = 0;
    int32_t icon_tile = 0;  // tile-RAM word index of the icon block's top-left tile
    std::vector<uint16_t> icon_chars, icon_palette, icon_tiles;    // the icon: characters, 16 colours, 8 rows of 7
    std::vector<uint16_t> saved_chars, saved_palette, saved_tiles;  // what it covers

    // 4. Reset and held moves.
    uint64_t reset_frame = 0;
    std::map<uint32_t, uint32_t> pending_image_writes;  // record -> move pointer it held

    // 5. Fight tracking (a reset clears it).
    std::array<uint32_t, 2> last_records{};
    uint8_t fight_on = 0;
    int32_t quiet_frames = 0;
    std::set<uint32_t> fight_records;
    std::set<uint32_t> fight_built;
    std::map<uint32_t, kept_fighter> cpu_kept;
    std::array<uint32_t, 2> picked{};

    // 6. Ranking names.
    std::array<uint8_t, 180> ranking_copy{};
    uint8_t ranking_copy_taken = 0;
    std::array<std::string, 18> ranking_names;
    int32_t ranking_names_version = 0;

    // 7. Random-fighter generator: the cast.
    uint8_t cast_built = 0;
    std::map<uint32_t, record_bytes> stock_records;
    std::vector<uint32_t> cast_records, head_records, move_tables;
    std::map<std::string, std::vector<uint32_t>> cast_names;
    std::vector<std::pair<uint32_t, uint32_t>> move_slot_runs;
    std::map<uint32_t, uint8_t> record_codes;
    hash_map<uint16_t, float> move_leans;
    // Made fighters, by record.
    std::map<uint32_t, uint32_t> made_character_tables, made_move_owner;
    std::map<uint32_t, uint8_t> made_character_id;
    std::map<uint32_t, std::array<uint8_t, 6>> made_move_ids;  // five special slots' owners, then entry 34's
    float look_share = 1.0f;
    uint8_t head_matches_torso = 0;
    int32_t dural_light_mode = -2;
    std::array<uint32_t, 2> cpu_records{};
    int32_t saved_stage_byte = -1;
    std::vector<uint8_t> strand_table_copy;
    std::map<uint32_t, std::string> random_names, secret_names;
    int32_t camera_row = -1;
    uint8_t cpu_pending = 0, rolling_at_select = 0;
    std::array<uint32_t, 2> slot_records{};
    int64_t roll_frame = -1;  // board frame at which the select screen was last seen
    uint32_t random_state = 0;
    std::array<int32_t, 2> slot_kind{1, 1};
    std::array<uint32_t, 2> slot_value{};
    std::map<uint32_t, slot_assignment> slot_in_force;
    std::map<uint32_t, std::vector<uint32_t>> strand_polys_of;
    std::map<std::string, uint32_t> random_names_catalogue;  // name -> the seed that makes it
    // Taken from this machine's image on first use (another machine's image
    // may be another revision): which of the four special records have no
    // head, and the portrait strand table with Akira's two slots in place.
    uint8_t headless_specials_taken = 0;
    std::array<uint8_t, 4> headless_specials{};
    std::vector<uint8_t> portrait_strand_copy;
    // Build-up of made fighters, per player.
    std::array<uint32_t, 2> build_keys{};
    std::array<int64_t, 2> build_frames{-1, -1};
    std::array<build_block, 2> build_blocks{};
    std::map<uint32_t, float> hair_shade;
    std::map<uint32_t, float> outfit_value;
    std::map<uint32_t, int32_t> outfit_theme;
    hash_map<uint32_t, outfit_histogram> outfit_histograms;
    hash_map<uint32_t, skin_sample> skin_samples;
    std::array<float, 2> head_lean_target{std::numeric_limits<float>::quiet_NaN(),
                                          std::numeric_limits<float>::quiet_NaN()};
    std::array<float, 2> head_lean_smoothed{};

    // 8. Video configuration.
    std::array<neck_record, 2> neck_records{};
    int32_t last_owner = -1;
    int32_t shared_torso_count = 0;
    hash_map<uint32_t, std::vector<float>> model_points_cache;
    hash_map<uint32_t, uint32_t> head_piece_counts;
    hash_map<uint32_t, skin_sample> own_skin_samples;
    video_switches video;                // read once per process
    std::shared_ptr<part_dump> dump;     // the process's part dump
    // What the random fighters hand the video hooks (their owners fill them):
    // the build-up and look of each player's fighter, this frame's head pieces.
    std::array<uint32_t, 2> build_record{};
    std::array<int64_t, 2> build_start{-1, -1};
    std::array<hash_map<uint32_t, build_model>, 2> build_models;
    std::array<std::unordered_set<uint32_t>, 2> part_models;
    std::array<outgoing_look, 2> outgoing_looks;
    hash_map<uint32_t, head_piece> head_pieces, head_pieces_shared;
    std::array<uint32_t, 2> torso_polys{};
    // Head pose: each player's pieces of this record and of the one before,
    // which stays in force for `head_fade_frames` frames after a change.
    std::array<head_piece_lists, 2> head_lists;
    std::array<uint32_t, 2> head_record{};
    std::array<int32_t, 2> head_fade_frames{};
    // Build-up: the previous call's at_select.
    uint8_t build_was_at_select = 0;
    // Hair strands: the roots each strand task's chains had last frame, four
    // floats a chain (x, y, z, 1 when the chain was still), keyed by task + 76.
    std::map<uint32_t, std::vector<float>> strand_history;

    // 9. What this machine's image held before the options patched it. Kept
    // per machine: a replay machine or another ROM revision has bytes of its own.
    struct undo_entry {
        uint32_t offset = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<undo_entry> program_undo;                  // the free-play texts
    uint8_t slot_sites_saved = 0;                          // taken at the first Akira-slot change
    uint8_t image_has_secret_records = 0;
    std::array<std::vector<uint8_t>, 10> saved_slot_sites;
    std::vector<uint8_t> saved_camera_block;               // 18 bytes once taken

    // ---- Video hooks ----
    // A model's points in model space, made on first request.
    const std::vector<float>& model_points(const float* data, uint32_t polygon, bool* made = nullptr);
    void neck_torso(int player, const float* data, uint32_t polygon);
    // True when `offset` (three floats, head model space) was filled.
    bool neck_head(int player, bool strand, const float* data, uint32_t polygon, float cos, float sin, float* offset);
    void neck_settle();
    // Player 0 or 1 whose fighter has the polygon, or -1.
    int model_owner(uint32_t polygon);
    // True with `out` filled when the polygon is a model of a fighter being built up.
    bool build_info(uint32_t polygon, build_at& out);
    // The light mode of Dural's metal, -1 for none.
    int32_t dural_lightmode();
    // Writes one object of player 1's fighter at the dump frame.
    void dump_part(uint32_t texture, uint32_t polygon, uint32_t count);

    // The per-frame work (scanline 0, after scanline 423).
    void frame_begin();
    void frame_end();
    // The reset work: fight tracking cleared, options and the icon kept.
    void reset();
    // Holds random fighters' move pointers during the first frames after a reset.
    void random_fighter_hold_moves();

    // Whether the select screen's slot marker is on screen.
    bool select_showing() const;
    // Covers the select screen's portraits and name plates for random fighters
    // and for characters put in Akira's slot.
    void select_cover(bool showing);
    // Draws the secret icon into Akira's select slot while it is wanted, and
    // puts back what it covered when the slot moves or goes.
    void secret_icon_frame();
    // Made and secret fighters' names on the fight screen's name plates.
    void random_fighter_hud();
    // One line per hair-strand task in RAM (VF_STRANDLOG).
    void strand_log();
    // Keeps names with the ranking table's entries and draws them beside Akira's.
    void ranking_frame();
    // The game's own name of a character record, "???" for any other address.
    std::string_view record_name(uint32_t record) const;

    // Writes `bytes` over the image at `offset` when the bytes there have the
    // zlib CRC-32 `crc`; false with nothing changed otherwise.
    bool patch_program(uint32_t offset, std::size_t length, uint32_t crc, const uint8_t* bytes);
    bool set_no_time_limit(bool on);
    int hide_free_play_text();
    void show_free_play_text();
    bool set_ring_width(int width);
    void set_akira_slot(int character);
    // 56 x 64 pixels (0xAARRGGBB, rows of 56); an empty view takes the icon off.
    bool set_akira_icon(std::span<const uint32_t> pixels);
    bool set_strands_moved(bool on);

    // The random-fighter generator. `random_next` gives the next number
    // below `bound` (0 for 0), seeding itself from VF_SEED, else from the
    // frame and the clock, whenever the state is 0.
    uint32_t random_next(uint32_t bound);
    // The Akira record a player's fighter takes, 0 when none.
    uint32_t akira_record_of(int player) const;
    // The player's choice on the select screen is made.
    bool picked_now(int player) const;
    // Takes stock of the game's fighters once; later calls return at once.
    void random_fighter_cast();
    // Degrees a record's fighter holds its head at.
    float head_lean(uint32_t record) const;
    // A fighter's name from its donors' names and weights.
    static std::string blend_name(const std::map<std::string, int>& weights);
    // Makes a random fighter in a cast record from the generator's state.
    void random_fighter_make(uint32_t record);
    // Gives an Akira record a head block of one head part.
    void akira_portrait_of_head(uint32_t record, uint32_t head_part);
    // Set by a caller that wants to see each draw of a making: the making
    // step that took it (4 donors ... 13 moves) is appended per draw.
    std::vector<uint8_t>* draw_trace = nullptr;
    uint8_t make_step = 0;

    // Rolling: puts the stock records back, keeps what is in play, and fills
    // each Akira record with its player's choice (kind 0 Akira, 1 a named
    // fighter, 2 a seed's fighter, 3 a secret character numbered 1 to 7).
    void random_fighter_roll();
    void random_akira_record(uint32_t record, int32_t kind, uint32_t value);
    void secret_akira_record(uint32_t record, int number);
    // Makes the fighters the CPU fights with.
    void random_fighter_cpu();
    // The random-fighter part of the frame end, while the feature is on.
    void random_fighter_frame();

    // Akira's slot and the tables that follow the records.
    void akira_slot_heads(uint32_t record);
    void akira_camera(int row);
    int akira_camera_for(uint32_t record) const;
    void random_fighter_strands();
    void random_fighter_portrait_strands();
    void random_fighter_specials();
    // A record's code as the code-indexed tables use it.
    uint8_t record_code(uint32_t record) const;

    // Picks, named fighters, colours, ids.
    void random_fighter_picks();
    void random_fighter_make_named(uint32_t record);
    void random_fighter_colour(uint32_t record);
    void random_fighter_ids();
    bool cpu_keeps(uint32_t record) const;
    // The name catalogue: name -> the lowest seed whose fighter has it and
    // the look the catalogue wants; made once, the machine left as it was.
    const std::map<std::string, uint32_t>& random_fighter_names();

    // Head pose, strands and build-up of both players' fighters, once a frame.
    void random_fighter_heads();
    // Appends the polygon addresses of the models in the player's strand block.
    void strand_polys(int player, std::vector<uint32_t>& out) const;
    void random_fighter_strands_settle();
    void random_fighter_build(bool at_select);

private:
    // The strand block of the player's key in the moved strand table, 0 for none.
    uint32_t player_strand_block(int player) const;
    void akira_slot_camera(const bool in[2]);
    void fight_tracking(bool showing, const bool in[2]);
    // A rolled record as it stands, and putting one back.
    kept_fighter keep_fighter(uint32_t record) const;
    void put_back(const kept_fighter& k);
    // The select-screen slot marker, also the secret icon's anchor.
    int32_t find_icon_block() const;
    void put_tile(uint32_t index, uint16_t value);
    void put_character(uint32_t index, uint16_t value);
    void put_palette(uint32_t index, uint16_t value);
    void draw_name_plate(int player, std::string_view name);
    // The mixed move table of a making; the count of empty commands.
    int random_fighter_moves(uint32_t record, const std::array<std::string, 3>& donor,
                             std::map<std::string, int>& name_weights);
};

// The secret icon's pixel count: 56 x 64.
inline constexpr std::size_t icon_pixels = 56 * 64;

// Screen identification and the widescreen rule, as the hooks apply them.
std::vector<uint32_t> screen_hashes(std::string_view name);
std::optional<std::string_view> screen_name(uint32_t hash);
bool wide_allowed(uint32_t boot_word, bool default_decision);
// The word the icon covered at a tile-RAM word, while the icon is shown.
std::optional<uint16_t> colour_override(const gameplay_state& state, uint32_t tile_word);

game::gameplay_callbacks create_gameplay(model1& machine);
// Adds the video hooks; called last by create_gameplay.
void configure_video(model1& machine, const std::shared_ptr<gameplay_state>& state, game::gameplay_callbacks& hooks);

// The machine's module state; null when the machine isn't Virtua Fighter's.
std::shared_ptr<gameplay_state> state_of(model1& machine);

} // namespace game::vf
