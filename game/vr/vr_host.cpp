// The Virtua Racing game host: the game's settings and menu rows, its
// cabinet settings kept in line with the front end, the camera and look-back
// buttons, the steering filter, the race-start checkpoint for a quick
// restart and the recording of every race for its replays.
#include "board/model1.h"
#include "board/saved_state.h"
#include "game/vr/controls.h"
#include "game/vr/eeprom.h"
#include "game/vr/game_host.h"
#include "game/vr/local_link.h"
#include "game/vr/race_recorder.h"
#include "game/vr/romset.h"
#include "game/vr/replay_session.h"
#include "game/vr/steering.h"
#include "game/vr/vr_game.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <new>
#include <cstdio>
#include <optional>

namespace game::vr {

namespace {

// The filter treats the wheel as initials entry only while this work RAM word is nonzero and the
// game state is 30. State 30 alone is not enough.
constexpr uint32_t initials_word = 0x5018FC;
// Offset 0x14 of the first car record at 0x400D00. It is in backup RAM, so it must be read with
// backup_word: work_word would wrap the address into the other RAM.
constexpr uint32_t speed_word = 0x400D14;
constexpr uint32_t race_role_byte = 0x40DC8C;
constexpr uint32_t race_participants_byte = 0x40D826;

// State 19 counts as a race here, although look-back, the camera button and the replay side test
// 18 and 20 separately. Changing this range also changes how long the quick-restart checkpoint
// lives.
bool in_race(uint8_t state) { return state >= 18 && state <= 20; }

// The model the game draws when a race is over: the frame that shows it is
// the recording's end and is not kept.
constexpr uint32_t race_end_model = 0x100EDE;
// Counted in recorded frames, not in time: a recording that captures events gets another
// checkpoint at frame 300, 600, 900 and so on.
constexpr uint64_t checkpoint_interval = 300;
constexpr const char* checkpoint_failed = "Could not capture the race replay checkpoint.";

const local_multiplayer_profile local_players{
    1,
    "Race type, course, language, car color, difficulty and service settings.",
    "Language, race type and course selection are shared; player settings are kept separately.",
    "Car color, difficulty and the arcade service menu.",
    "waiting for attract mode or course selection",
    "Change this player's steering and pedal axes.",
    true,
    4,
};

struct setting_values {
    const char* label;
    std::vector<const char*> values;
};
// The outer order must match the numeric values of machine_setting, because the menu indexes this
// table with the enumerator. The inner position is the value stored in the EEPROM, so car color 1
// is Blue. The table is static because menu rows keep references to its entries after the function
// that built them has returned.
const std::array<setting_values, machine_setting_count>& setting_lists() {
    static const std::array<setting_values, machine_setting_count> lists = {{
        {"Car color", {"Red", "Blue", "Yellow", "Green", "Black", "Pink", "Sky blue", "Orange"}},
        {"Race type", {"Normal", "Grand Prix"}},
        {"Course select", {"Majority vote", "Beginner", "Medium", "Expert"}},
        {"Difficulty", {"Easy", "Normal", "Hard", "Hardest"}},
    }};
    return lists;
}

const char* setting_help(machine_setting s) {
    switch (s) {
    case machine_setting::car_color:
        return "Your car's color in a race, including standalone play. Demo cars keep their arcade colors. "
               "Changing it restarts the game when the menu closes.";
    case machine_setting::race_type:
        return "The arcade's Normal or Grand Prix race mode for both players. Applies to linked races; solo "
               "races are unchanged. Changing it restarts the game when the menu closes.";
    case machine_setting::course_select:
        return "Majority vote: you choose the course before each race (linked cabinets take the most votes). A "
               "course here is raced every time, skipping the course choice for the gears only. Changing it "
               "restarts the game when the menu closes.";
    case machine_setting::difficulty:
        return "How fast the arcade's automatic difficulty rises: the more the game is played, the less "
               "starting time races get, from 65 seconds down to 55 (Easy) or 50, sooner on harder settings. "
               "Changing it restarts the game when the menu closes.";
    }
    // Reached only by a value that is none of the enumerators above. Leaving out a default label
    // lets the compiler warn when a new setting has no help text.
    return "";
}

// "off"/"on" style switches: the value of `yes`, of `no`, or nothing.
std::optional<bool> switch_value(const std::string& text, const char* yes, const char* no) {
    // The match is exact and case-sensitive. An empty result is different from false: callers then
    // print a message and keep the value they had.
    if (text == yes) return true;
    if (text == no) return false;
    return std::nullopt;
}

class host;

// The host's replay side. A member rather than a second base: both
// interfaces have a racing() that mean different things (a race phase there,
// the race running here).
class replay_side final : public replay_support {
public:
    // The host passes itself in while it is still being constructed, so this may store the
    // reference but must not call through it.
    explicit replay_side(host& owner) : h(owner) {}
    bool replay_available() override;
    bool racing() override;
    bool replay_allowed() override;
    void capture_frame() override;
    std::shared_ptr<const race_replay::race_recording> recording(bool complete) override;
    void suspend_recording() override;
    void resume_recording() override;
    bool restore_start_checkpoint(model1& machine) override;
    const std::string& last_message() override;
    std::unique_ptr<replay_session> make_replay_session(model1& live) override {
        return game::vr::make_replay_session(live, *this);
    }

private:
    host& h;
};

// Settings loaded from text live in the fields here and are pushed to the machine by attach or,
// once attached, by load_settings. EEPROM settings follow another route: menu rows edit a copy,
// and apply_machine_settings writes the differences. For replays, capture_frame opens a frame and
// capture_replay_step closes or drops it after the machine has run. Most methods go through
// machine(), which dereferences the cabinet pointer, so attach must come first.
class host final : public game_host {
    friend class replay_side;

public:
    const ::romset::definition& romset() const override { return ROMSET; }
    const control_profile& controls() const override { return CONTROLS; }

    // Channel 0 is the wheel, and it alone gets a mode, a time step and the car's speed. The other
    // channels pass through with the defaults of steering_inputs. The steering member carries the
    // wheel's filter state from one call to the next.
    uint8_t filter_steering(model1& machine, int channel, bool first, bool second, uint8_t value,
                            uint8_t curve) override {
        steering_inputs in{channel, first, second, value, curve};
        if (channel == 0) {
            if (vr_game_state(machine) == 30 && work_word(machine, initials_word) != 0)
                in.mode = 2;
            else if (game::vr::in_course_selection(machine))
                in.mode = 1;
            // A second call in one machine frame doesn't move the wheel again.
            in.time_step = last_steering_frame == machine.frame_number ? 0.0f : steering_time_step;
            // Stored after the comparison above, which needs the previous call's frame. After a
            // reset the optional is empty and equals no frame number, so the first call gets a
            // full time step.
            last_steering_frame = machine.frame_number;
            in.speed = static_cast<float>(backup_word(machine, speed_word));
        }
        return game::vr::filter_steering(steering, in);
    }

    // A key that is absent leaves its field alone, and a bad value prints a message and does the
    // same, so one wrong line does not disturb the other settings. Calling this before attach is
    // fine: the fields simply wait until attach applies them.
    void load_settings(const std::map<std::string, std::string>& settings) override {
        // The returned pointer refers into the caller's map, so it is valid only during this call.
        // Null means the key is absent, which is not the same as an empty value.
        auto find = [&](const char* key) -> const std::string* {
            auto it = settings.find(key);
            return it == settings.end() ? nullptr : &it->second;
        };
        if (const std::string* v = find("lod")) {
            if (auto on = switch_value(*v, "on", "off"))
                lod = *on;
            else
                std::fprintf(stderr, "VR: invalid lod '%s'; expected on or off\n", v->c_str());
        }
        if (const std::string* v = find("rival_cars")) {
            if (auto on = switch_value(*v, "player", "arcade"))
                player_model_rivals = *on;
            else
                std::fprintf(stderr, "VR: invalid rival_cars '%s'; expected arcade or player\n", v->c_str());
        }
        if (const std::string* v = find("raytracing")) {
            // The older single key decides alone when it is there.
            if (*v == "half" || *v == "full") {
                // One word sets four fields: "half" turns both effects on at half resolution, and
                // "full" turns both on at full resolution.
                rt_shadows = rt_reflections = true;
                shadow_half = reflection_half = *v == "half";
            } else if (*v == "off") {
                // The two resolution fields keep their values, so turning the effects off does not
                // change which resolution is written back to the settings.
                rt_shadows = rt_reflections = false;
            } else {
                // Even an invalid value here keeps the four separate keys from being read, because
                // the choice between the two forms depends on the key's presence and not on its
                // value.
                std::fprintf(stderr, "VR: invalid raytracing '%s'; expected off, half or full\n", v->c_str());
            }
        } else {
            // Each pair ties a key to the address of the field it sets, so both switches share the
            // same parsing and message. The fields are optionals: a key that is absent leaves its
            // field empty, which attach later fills from the machine.
            for (auto [key, field] : {std::pair{"raytrace_shadows", &rt_shadows},
                                      std::pair{"raytrace_reflections", &rt_reflections}}) {
                if (const std::string* v = find(key)) {
                    if (auto on = switch_value(*v, "on", "off"))
                        *field = *on;
                    else
                        std::fprintf(stderr, "VR: invalid %s '%s'; expected on or off\n", key, v->c_str());
                }
            }
            for (auto [key, field] : {std::pair{"shadow_resolution", &shadow_half},
                                      std::pair{"reflection_resolution", &reflection_half}}) {
                // The flag records half resolution, so "half" is the true side and "full" the
                // false one.
                if (const std::string* v = find(key)) {
                    if (auto half = switch_value(*v, "half", "full"))
                        *field = *half;
                    else
                        std::fprintf(stderr, "VR: invalid %s '%s'; expected half or full\n", key, v->c_str());
                }
            }
        }
        if (const std::string* v = find("arcade_coins")) {
            // The whole text has to be one number in range. "5x" fails because parsing stops
            // before the end, "+5" and " 5" fail because from_chars accepts neither a plus sign
            // nor leading spaces, and "-1" parses but is refused, since -1 stands for no
            // remembered value.
            int coins = -1;
            const char* end = v->data() + v->size();
            const auto [at, error] = std::from_chars(v->data(), end, coins);
            if (v->empty() || error != std::errc() || at != end || coins < 0 || coins > free_play_coins)
                std::fprintf(stderr, "VR: invalid arcade_coins '%s'; expected 0 through %d\n", v->c_str(),
                             free_play_coins);
            else
                arcade_coins = coins;
        }
        if (const std::string* v = find("draw_distance")) {
            if (auto on = switch_value(*v, "extended", "arcade"))
                extended_draw_distance = *on;
            else
                std::fprintf(stderr, "VR: invalid draw_distance '%s'; expected arcade or extended\n", v->c_str());
        }
        // Without a cabinet there is no machine to change yet. With one, the new values take
        // effect at once, and the extended draw distance drops the cells and props it had
        // gathered.
        if (cabinet) apply_switches(*cabinet->machine);
    }

    // The coin line is left out while arcade_coins is -1, since load_settings would reject that
    // value when the file is read again.
    void write_settings(std::FILE* f) const override {
        for (const auto& [key, value] : pairs()) std::fprintf(f, "%s = %s\n", key, value);
        if (arcade_coins >= 0) std::fprintf(f, "arcade_coins = %d\n", arcade_coins);
    }

    // Holds the same lines as the settings file except arcade_coins, which write_settings adds by
    // itself.
    std::map<std::string, std::string> settings_pairs() const override {
        std::map<std::string, std::string> map;
        for (const auto& [key, value] : pairs()) map[key] = value;
        return map;
    }

    std::vector<uint8_t> default_eeprom(model1&) override { return {}; }

    // The cabinet pointer is stored first because machine() depends on it. The switches are then
    // copied to the machine's module state, so values loaded earlier replace that state's
    // defaults. Failure is reported when the program image is too short for the colored-model
    // table.
    bool attach(cabinet_context& context) override {
        cabinet = &context;
        model1& m = *context.machine;
        // A negative setting means the EEPROM holds no valid settings yet. For link role 2 this is
        // remembered, so that on_reset can give the second player a different starting color once
        // the settings can be read. An EEPROM that is already valid keeps its color.
        pending_slave_car_color =
            context.link_role == 2 && machine_setting_value(m, machine_setting::car_color) < 0;
        if (!enable_standalone_car_color(m)) {
            std::fprintf(stderr, "VR: standalone car-color support could not be initialized\n");
            return false;
        }
        set_extended_draw_distance(m, extended_draw_distance);
        set_lod(m, lod);
        set_player_model_rivals(m, player_model_rivals);
        // This tests whether the optional is empty, not whether it is false. A setting of "off" is
        // therefore kept, and only an effect that no setting mentioned takes the machine's current
        // state.
        if (!rt_shadows) rt_shadows = m.rt_shadows_enabled();
        if (!rt_reflections) rt_reflections = m.rt_reflections_enabled();
        apply_ray_tracing(m);
        return true;
    }

    void before_boot() override {}
    bool code_patched() override { return false; }

    // Clears what belonged to the previous run, then brings the machine's stored settings into
    // line with the cabinet. The result is true when any of the monitor, link, color or coin
    // writes changed something. The steps do not stop at the first change, so one call covers all
    // of them.
    bool on_reset() override {
        discard_recording();
        checkpoint.reset();
        checkpoint_state.reset();
        steering = {};
        last_steering_frame.reset();
        // Dropping the snapshots also drops menu edits that were not applied yet. The next menu
        // reads the values afresh.
        language_snapshot.reset();
        settings_snapshot.reset();
        model1& m = machine();
        const bool monitor_changed = set_monitor_type(m, 0);
        bool link_changed = false;
        // Solo play wins over the link role. Role 3 is the Live Monitor, and roles 1 and 2 are the
        // players. A cabinet that is not solo and has any other role keeps its stored link
        // settings.
        if (cabinet->solo)
            link_changed = set_standalone(m);
        else if (cabinet->link_role == 3)
            link_changed = set_live_monitor(m);
        else if (cabinet->link_role == 1 || cabinet->link_role == 2)
            link_changed = set_link_player(m, cabinet->link_role);
        bool colour_changed = false;
        // Waits for the first reset at which the EEPROM can be read, then stores color 1, Blue.
        // The flag is cleared even when Blue was already stored, so a color the player picks later
        // is not overwritten by another reset.
        if (pending_slave_car_color && machine_setting_value(m, machine_setting::car_color) >= 0) {
            colour_changed = set_machine_setting(m, machine_setting::car_color, 1);
            pending_slave_car_color = false;
            if (colour_changed) cabinet->settings_changed();
        }
        bool coins_changed = false;
        // A negative value means the coin setting cannot be read yet, and nothing is written then.
        // Otherwise the play style behind the cabinet's pointer decides between free play and the
        // arcade's own setting.
        if (const int c = coin_setting(m); c >= 0) {
            if (*cabinet->pc_play_style) {
                // The arcade's own coin setting is remembered before free play replaces it.
                if (c != free_play_coins && c != arcade_coins) {
                    // If the EEPROM holds 3 here, 3 is remembered and then replaced by free play.
                    // A later reset in arcade style writes 3 back. Free play itself is not
                    // remembered, because that would lose the value to return to.
                    arcade_coins = c;
                    cabinet->settings_changed();
                }
                coins_changed = set_coin_setting(m, free_play_coins);
            } else {
                // The remembered setting comes first. Without one, free play becomes 0 and any
                // other value is written back as it is, so a machine left in free play does not
                // stay there in arcade style.
                coins_changed = set_coin_setting(m, arcade_coins >= 0 ? arcade_coins : c == free_play_coins ? 0 : c);
            }
        }
        return monitor_changed || link_changed || colour_changed || coins_changed;
    }

    void after_boot() override {}
    bool set_picture_aspect(float) override { return false; }
    bool keep_four_three() override { return false; }
    const char* wide_shape_help() override {
        return "Wide shapes widen the view without stretching the HUD; off-center HUD elements follow the screen "
               "edges. ";
    }
    bool has_play_style() override { return true; }

    // Edits are written first so that the coin setting read afterwards is the current one. In
    // free-play style nothing is remembered, since the stored value is then the host's own and not
    // the arcade's.
    void commit_machine_settings() override {
        apply_machine_settings();
        const int c = coin_setting(machine());
        if (c >= 0 && !*cabinet->pc_play_style && c != arcade_coins) {
            arcade_coins = c;
            cabinet->settings_changed();
        }
    }

    void after_settings_change() override {}
    std::vector<menu_item> display_menu_extra_items() override { return {}; }
    std::vector<menu_item> display_quality_menu_items() override;
    std::vector<menu_item> sound_menu_items() override { return {}; }
    std::vector<menu_item> game_menu_items() override { return build_game_menu_items(true, true); }
    std::vector<menu_item> player_menu_items() override { return build_game_menu_items(false, true); }
    std::vector<menu_item> shared_menu_items() override { return build_game_menu_items(true, false); }

    // Copies language, course selection and race type from another machine into this one, and
    // leaves car color and difficulty to each player. A value the source cannot supply yet is
    // reported and skipped, while the others are still copied.
    bool sync_shared_settings(model1& source) override {
        model1& own = machine();
        bool changed = false;
        if (const int language = language_value(source); language < 0)
            std::fprintf(stderr, "VR: cannot synchronize language before valid EEPROM settings are available\n");
        else
            changed |= set_language(own, language);
        for (machine_setting s : {machine_setting::course_select, machine_setting::race_type}) {
            const int value = machine_setting_value(source, s);
            if (value < 0)
                std::fprintf(stderr,
                             "VR: cannot synchronize shared setting %zu before valid EEPROM settings are available\n",
                             static_cast<std::size_t>(s));
            else
                changed |= set_machine_setting(own, s, value);
        }
        // Called once after all the copies, and not at all when both machines already agreed.
        if (changed) cabinet->settings_changed();
        return changed;
    }

    std::vector<menu_item> extra_game_items() override { return {}; }
    std::vector<menu_item> extra_control_items() override { return {}; }

    // Writes only what the player changed since the menu was built and returns 1 if anything was
    // stored, otherwise 0. A color moved from Red to Blue and back to Red equals its snapshot and
    // causes no write. Clearing the snapshots ends the edit, so the next menu starts from the
    // EEPROM again.
    int apply_machine_settings() override {
        bool changed = false;
        if (language_snapshot) {
            // Copied out because the snapshot is cleared on the next line, before the comparison.
            // The edit thus ends whether or not the write succeeds.
            const int before = *language_snapshot;
            language_snapshot.reset();
            if (language_edited != before) {
                if (set_language(machine(), language_edited)) {
                    cabinet->settings_changed();
                    changed = true;
                } else {
                    std::fprintf(stderr, "VR: could not apply language to the game's EEPROM settings\n");
                }
            }
        }
        if (settings_snapshot) {
            for (std::size_t i = 0; i < machine_setting_count; ++i) {
                if (settings_edited[i] == (*settings_snapshot)[i]) continue;
                if (set_machine_setting(machine(), machine_setting(i), settings_edited[i])) {
                    cabinet->settings_changed();
                    changed = true;
                } else {
                    std::fprintf(stderr, "VR: could not apply machine setting %zu to EEPROM\n", i);
                }
            }
            settings_snapshot.reset();
        }
        return changed ? 1 : 0;
    }

    void on_frame() override {
        model1& m = machine();
        // Cycle camera and Look back are the host's buttons: the game never sees them.
        const uint8_t p1 = m.input_bytes[1], p2 = m.input_bytes[2];
        // Bits 6 and 7 are set, which means released on these active-low inputs. The original
        // bytes must be read before this, or the presses would be lost.
        m.input_bytes[1] |= 0xC0;
        m.input_bytes[2] |= 0xC0;
        // With 0xBF in one byte and 0xFF in the other, the AND gives 0xBF and the complement 0x40,
        // so the camera button is held. A press in both bytes gives the same result.
        const uint8_t held = uint8_t(~(p1 & p2));  // active low: pressed in either byte
        const uint8_t state = vr_game_state(m);
        // Recomputed on every frame, so releasing the button or leaving these states ends the
        // look-back. State 19 is left out, and so is the Live Monitor, role 3.
        m.look_back = (held & 0x80) && (state == 18 || state == 20) && cabinet->link_role != 3;
        // Runs outside races too, because it must keep track of the button: one already held when
        // the race starts then does not count as a new press. Its own presses go to bits the
        // masking above does not touch.
        camera.update(m, (held & 0x40) != 0);

        if (cabinet->link_role == 0 && in_race(state)) {
            // The state is saved once, at the first frame of state 18 that allows it, and kept for
            // the whole race. A failed save leaves the checkpoint empty, so the next frame in
            // state 18 tries again. The board's state and the module's copy are set together,
            // since a restart needs both.
            if (state == 18 && !checkpoint && state_of(m)) {
                model1::simulation_state saved;
                if (m.save_simulation_state(saved, false)) {
                    checkpoint = std::move(saved);
                    checkpoint_state = *state_of(m);
                }
            }
        } else {
            // A linked cabinet or a state outside the race has no quick restart, so an old
            // checkpoint must not survive into the next race.
            checkpoint.reset();
            checkpoint_state.reset();
        }
    }

    void capture_replay_step() override;
    replay_support* replay() override { return &replay_part; }

    bool racing() override { return cabinet && in_race(vr_game_state(machine())); }
    bool in_attract_mode() override { return cabinet && game::vr::in_attract_mode(machine()); }
    bool can_restart_race() override { return true; }

    // Everything that can refuse comes before any change here: a failed load returns before the
    // recording is discarded. The checkpoint is not used up, so the same race can be restarted
    // repeatedly.
    bool restart_race() override {
        if (!cabinet || cabinet->link_role != 0 || !checkpoint || !checkpoint_state) return false;
        model1& m = machine();
        gameplay_state* live = state_of(m);
        if (!in_race(vr_game_state(m)) || !live) return false;
        if (!m.load_simulation_state(*checkpoint, false)) return false;
        // This also resets the last seen game state, so the restored state 18 counts as a new race
        // start and a fresh recording can begin.
        discard_recording();
        // The player's switches stay as they are now.
        gameplay_state restored = *checkpoint_state;
        // The checkpoint holds the switches as they were at the race start. They are copied from
        // the live state before it is overwritten below, or a change made during the race would be
        // undone. A new user switch in gameplay_state needs a line here as well.
        restored.extended_draw_distance = live->extended_draw_distance;
        restored.lod = live->lod;
        restored.player_model_rivals = live->player_model_rivals;
        restored.standalone_car_colour = live->standalone_car_colour;
        *live = restored;
        // The wheel filter and the camera button's countdown belong to the moment just left. Kept,
        // they would carry an old wheel position or a half-finished view press into the restarted
        // race.
        steering = {};
        last_steering_frame.reset();
        camera = {};
        m.look_back = false;
        if (cabinet->after_state_restore) cabinet->after_state_restore();
        m.smooth_cut();
        return true;
    }

    bool suppress_picture() override { return false; }
    // The attract-mode query needs its full name because the member of the same name hides it. No
    // member hides the course-selection query.
    bool joinable_phase() override {
        return cabinet && (game::vr::in_attract_mode(machine()) || in_course_selection(machine()));
    }
    const local_multiplayer_profile* local_multiplayer() override { return &local_players; }

    race_phase_info race_phase(model1& m) override {
        return {vr_game_state(m), m.read8(race_role_byte), m.read8(race_participants_byte), 0};
    }

    void before_boot_reset() override {}
    bool past_boot(model1& m) override { return m.past_boot(); }
    void reset_steering() override {
        steering = {};
        last_steering_frame.reset();
    }
    // The racer list holds just the machines that exist, while the slots keep fixed places: the
    // players in 0 and 1 and the monitor in 2. A missing second player leaves slot 1 null and does
    // not move the monitor.
    std::unique_ptr<local_cabinet_link> make_local_link(model1* player1, model1* player2, model1* monitor) override {
        std::vector<model1*> racers{player1};
        if (player2) racers.push_back(player2);
        return make_cabinet_link(std::move(racers), monitor, {player1, player2, monitor, nullptr, nullptr});
    }
    std::unique_ptr<local_cabinet_link> make_group_link(model1* const* machines, std::size_t count,
                                                        model1* monitor) override {
        std::vector<model1*> racers(machines, machines + count);
        // Two-cabinet play numbers its Live Monitor 4, after four racers.
        std::array<model1*, 5> slots{};
        // Only the first four machines get a slot, because the fifth belongs to the monitor. The
        // racer list still receives all of them.
        for (std::size_t i = 0; i < std::min<std::size_t>(count, 4); ++i) slots[i] = machines[i];
        slots[4] = monitor;
        return make_cabinet_link(std::move(racers), monitor, slots);
    }
    bool supports_lan() override { return true; }
    void lan_settings(::lan_settings& out) override { out = game::vr::LAN_SETTINGS; }
    std::function<link_snapshot(link_snapshot)> lan_retire() override { return game::vr::retire_lan_snapshot; }

    // The byte order is language, race type, course, and apply_shared_race_settings expects the
    // same. The result is empty until all three can be read; otherwise a -1 would be sent as 255.
    std::vector<uint8_t> shared_race_settings() override {
        model1& m = machine();
        const int language = language_value(m);
        const int race = machine_setting_value(m, machine_setting::race_type);
        const int course = machine_setting_value(m, machine_setting::course_select);
        if (language < 0 || race < 0 || course < 0) return {};
        return {uint8_t(language), uint8_t(race), uint8_t(course)};
    }

    bool apply_shared_race_settings(const uint8_t* data, std::size_t size) override {
        // The size is tested first so that the bytes are not read when there are too few. The
        // limits follow the menu's lists: two languages, two race types and four course choices.
        if (size != 3 || data[0] > 1 || data[1] > 1 || data[2] > 3) {
            std::fprintf(stderr, "VR LAN: invalid shared race settings\n");
            return false;
        }
        model1& m = machine();
        set_language(m, data[0]);
        set_machine_setting(m, machine_setting::race_type, data[1]);
        set_machine_setting(m, machine_setting::course_select, data[2]);
        // Success is judged by reading the settings back, not by the results of the writes. If the
        // EEPROM still cannot be read, the list is empty and the comparison fails.
        return shared_race_settings() == std::vector<uint8_t>(data, data + 3);
    }

    std::pair<std::size_t, std::size_t> shared_nvram_range() override { return {0, 0}; }
    const char* options_file_name() override { return ""; }
    std::string options_text() override { return {}; }
    void load_options(const std::string&) override {}
    int options_revision() override { return 0; }
    void append_trace(uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&) override {}

private:
    model1& machine() { return *cabinet->machine; }

    // The settings lines as written, in their order (arcade_coins apart).
    std::vector<std::pair<const char*, const char*>> pairs() const {
        auto on_off = [](const std::optional<bool>& v) { return v.value_or(false) ? "on" : "off"; };
        return {
            {"draw_distance", extended_draw_distance ? "extended" : "arcade"},
            {"lod", lod ? "on" : "off"},
            {"rival_cars", player_model_rivals ? "player" : "arcade"},
            {"raytrace_shadows", on_off(rt_shadows)},
            {"shadow_resolution", shadow_half ? "half" : "full"},
            {"raytrace_reflections", on_off(rt_reflections)},
            {"reflection_resolution", reflection_half ? "half" : "full"},
        };
    }

    // The resolutions are always copied, but an empty optional leaves the machine's override as it
    // is. An effect that is off still sets the override, with the value false.
    void apply_ray_tracing(model1& m) {
        m.rt_shadows_half = shadow_half;
        m.rt_reflections_half = reflection_half;
        if (rt_shadows) m.rt_shadows_override = rt_shadows;
        if (rt_reflections) m.rt_reflections_override = rt_reflections;
    }

    void apply_switches(model1& m) {
        set_extended_draw_distance(m, extended_draw_distance);
        set_lod(m, lod);
        set_player_model_rivals(m, player_model_rivals);
        apply_ray_tracing(m);
    }

    void discard_recording() {
        recorder.reset();
        recording_complete = recording_failed = recording_suspended = false;
        last_replay_message.clear();
        // No test here matches 0xFF, so the next frame in state 18 is taken as the start of a race
        // even when the game was already in state 18.
        last_game_state = 0xFF;
    }
    // The recording stays failed until the next race start or reset.
    void report_replay_failure(const std::string& message) {
        // The recorder is destroyed here, so callers must not use it afterwards. They often pass
        // last_replay_message itself as the message, which is why this does not call
        // discard_recording: that would clear the text before it is printed.
        recorder.reset();
        recording_complete = false;
        recording_failed = true;
        last_replay_message = message;
        std::fprintf(stderr, "VR replay: %s\n", message.c_str());
    }
    // A failed recording has no recorder, while a complete or suspended one still has it, so the
    // flags must be tested beside the pointer.
    bool recording_in_progress() const {
        return recorder && !recording_complete && !recording_failed && !recording_suspended;
    }
    std::function<bool(model1&)> capture_replay_checkpoint();
    void capture_frame();

    menu_item ray_tracing_row(const char* label, std::optional<bool>& override_on, bool& half, const char* help);
    std::vector<menu_item> build_game_menu_items(bool shared, bool player);

    steering_state steering;
    std::optional<uint64_t> last_steering_frame;
    cabinet_context* cabinet = nullptr;
    bool extended_draw_distance = true;
    bool lod = false;
    bool player_model_rivals = false;
    // Three states: empty when no setting has chosen yet, otherwise on or off. In the settings
    // file an empty one is written as off.
    std::optional<bool> rt_shadows;
    std::optional<bool> rt_reflections;
    bool shadow_half = false;
    bool reflection_half = false;
    bool pending_slave_car_color = false;
    camera_cycle camera;
    // The coin setting to use in arcade style; -1 until one is loaded or read from the machine.
    int arcade_coins = -1;
    // The snapshot is the value when the menu was first built, and the field after it is what the
    // rows show and change. An empty snapshot means no edit is open.
    std::optional<int> language_snapshot;
    int language_edited = -1;
    std::optional<std::array<int, machine_setting_count>> settings_snapshot;
    std::array<int, machine_setting_count> settings_edited{-1, -1, -1, -1};
    std::optional<model1::simulation_state> checkpoint;
    std::optional<gameplay_state> checkpoint_state;
    std::unique_ptr<race_replay::race_recorder> recorder;
    bool recording_complete = false;
    bool recording_failed = false;
    bool recording_suspended = false;
    // Updated by capture_frame and compared by capture_replay_step, which can thus see that state
    // 18 began while the frame was running.
    uint8_t last_game_state = 0xFF;
    std::string last_replay_message;
    replay_side replay_part{*this};
};

// A function that puts a machine back into the state of now: the board's
// state (link board included) and a full copy of the module state.
std::function<bool(model1&)> host::capture_replay_checkpoint() {
    model1& m = machine();
    const gameplay_state* live = state_of(m);
    // An empty function tells the callers that no checkpoint could be made, and they turn this
    // into a failed recording.
    if (!live) return {};
    // Held by shared pointers because std::function copies its callable: the copies then share one
    // saved state instead of duplicating it. Neither state is changed after capture, so the
    // function can be used repeatedly and on different machines.
    auto saved = std::make_shared<model1::simulation_state>();
    if (!m.save_simulation_state(*saved, true)) return {};
    auto module = std::make_shared<gameplay_state>(*live);
    return [saved, module](model1& target) {
        // A checkpoint that includes a link board needs one on the target to load into, so a
        // replay machine without one gets it first, along with the exchange setting.
        if (saved->link && !target.link) {
            target.link = std::make_unique<model1::link_board>();
            target.external_link_exchange = saved->external_link_exchange;
        }
        gameplay_state* state = state_of(target);
        // A machine without this module's state is refused before loading. The module's copy is
        // written after the board has loaded, so a failed load does not leave it paired with a
        // different board state.
        if (!state) return false;
        if (!target.load_simulation_state(*saved, true)) return false;
        *state = *module;
        return true;
    };
}

// Opens a frame of the recording, creating the recorder first when a race is starting. It relies
// on capture_replay_step to close the frame. Recorder calls return a message, and an empty one
// means success.
void host::capture_frame() {
    if (!cabinet || !cabinet->replay_allowed) return;
    model1& m = machine();
    const uint8_t state = vr_game_state(m);
    if (state == 18) {
        // This part runs on the change into state 18 and not on every frame there. A complete,
        // failed or suspended recording ends here, while one still in progress is kept.
        if (last_game_state != 18) {
            last_game_state = 18;
            if (recorder && (recording_complete || recording_failed || recording_suspended)) recorder.reset();
            if (!recorder) {
                recording_complete = recording_failed = recording_suspended = false;
                last_replay_message.clear();
            }
        }
        // While the scene is not ready, each later call in state 18 tries again. A failed start is
        // not retried in the same race. If the game leaves state 18 before the scene is ready,
        // that race has no recording.
        if (!recorder && !recording_failed) {
            // The start waits for a list that shows the player's car and its rigs.
            if (!m.replay_scene_ready()) return;
            try {
                std::function<bool(model1&)> start_checkpoint;
                // The start checkpoint is made only when events are recorded too, and it is
                // captured before the recorder starts, so it holds the machine as it was at that
                // point.
                if (cabinet->record_replay_events) {
                    start_checkpoint = capture_replay_checkpoint();
                    if (!start_checkpoint) return report_replay_failure(checkpoint_failed);
                }
                auto made = std::make_unique<race_replay::race_recorder>(
                    m, race_replay::race_recording::MAX_BYTES, cabinet->record_replay_events ? 2 : 1);
                last_replay_message = made->start();
                if (!last_replay_message.empty()) return report_replay_failure(last_replay_message);
                if (start_checkpoint) made->set_start_checkpoint(std::move(start_checkpoint));
                // The recorder is handed over last, after every step that can fail, so the rest of
                // the host does not see one that was only partly set up.
                recorder = std::move(made);
            } catch (const std::bad_alloc&) {
                return report_replay_failure("Could not allocate the race replay recording.");
            }
        }
    } else {
        last_game_state = state;
    }
    // Not an else branch: a recorder created just above gets its first frame opened by the same
    // call.
    if (recording_in_progress()) {
        last_replay_message = recorder->begin_frame();
        if (!last_replay_message.empty()) report_replay_failure(last_replay_message);
    }
}

// Ends the frame that capture_frame opened: it is kept, or dropped when the race-over model
// appears, which completes the recording. Afterwards it also discards the quick-restart checkpoint
// if the race has ended.
void host::capture_replay_step() {
    if (recorder && !recording_failed && !recording_suspended) {
        model1& m = machine();
        const uint8_t state = vr_game_state(m);
        if (recording_complete) {
            // A new race began during this frame.
            if (state == 18 && last_game_state != 18) discard_recording();
        } else if (m.recorded_scene_has_model(race_end_model)) {
            last_replay_message = recorder->drop_frame();
            if (last_replay_message.empty())
                recording_complete = true;
            else
                report_replay_failure(last_replay_message);
        } else {
            last_replay_message = recorder->complete_frame();
            if (!last_replay_message.empty()) {
                report_replay_failure(last_replay_message);
            } else {
                // A completed frame count of 600 is a multiple of 300, so a checkpoint is added,
                // while 601 adds none. Requiring a closed frame keeps the checkpoint on a frame
                // boundary, and zero is excluded because 0 % 300 is also 0.
                const std::size_t frames = recorder->recording()->frames.size();
                bool failed = false;
                if (recorder->captures_events() && !recorder->is_frame_open() && frames > 0 &&
                    frames % checkpoint_interval == 0) {
                    if (std::function<bool(model1&)> restorer = capture_replay_checkpoint()) {
                        recorder->add_checkpoint(std::move(restorer));
                    } else {
                        report_replay_failure(checkpoint_failed);
                        // Keeps the discard below from running, which would clear both the failure
                        // flag and its message.
                        failed = true;
                    }
                }
                // Back in attract mode or course selection: the race was left.
                if (!failed && (state == 3 || state == 7 || state == 16)) discard_recording();
            }
        }
    }
    // The frame just run may have left the race, so this is checked again here and does not wait
    // for the next on_frame.
    if (!cabinet || cabinet->link_role != 0 || !in_race(vr_game_state(machine()))) {
        checkpoint.reset();
        checkpoint_state.reset();
    }
}

bool replay_side::replay_available() {
    if (!h.recorder || h.recording_failed || h.recorder->recording()->frames.empty()) return false;
    const bool race_running = h.cabinet && vr_game_state(h.machine()) == 20;
    // In state 20 the recording must be unfinished, and in any other state it must be complete. An
    // unfinished recording in state 18 is therefore not available yet, and neither is one cut off
    // before its end.
    return h.recording_complete == !race_running;
}

// Narrower than the host's method of the same name, which is also true in states 18 and 19.
bool replay_side::racing() { return h.cabinet && vr_game_state(h.machine()) == 20; }
bool replay_side::replay_allowed() { return h.cabinet && h.cabinet->replay_allowed; }
void replay_side::capture_frame() { h.capture_frame(); }

// The caller says which kind it expects, and a recording of the other kind gives null. The shared
// pointer keeps the frames alive even if the host discards its recorder during playback.
std::shared_ptr<const race_replay::race_recording> replay_side::recording(bool complete) {
    if (!h.recorder || h.recording_failed || h.recording_complete != complete) return nullptr;
    const std::shared_ptr<race_replay::race_recording>& r = h.recorder->recording();
    if (!r || r->frames.empty()) return nullptr;
    return r;
}

// Does nothing unless a recording is in progress. While the flag is set, no frames are opened or
// closed, and a new race start drops the suspended recording.
void replay_side::suspend_recording() {
    if (!h.recording_in_progress()) return;
    h.recorder->suspend();
    h.recording_suspended = true;
}

void replay_side::resume_recording() {
    if (!h.recording_suspended || !h.recorder || h.recording_failed || h.recording_complete) return;
    // The flag is cleared only after a successful resume. A failure ends the recording for this
    // race and keeps the reason for last_message.
    h.last_replay_message = h.recorder->resume();
    if (h.last_replay_message.empty())
        h.recording_suspended = false;
    else
        h.report_replay_failure(h.last_replay_message);
}

bool replay_side::restore_start_checkpoint(model1& machine) {
    // A recording made without events has no start checkpoint, so this returns false for it
    // without touching the machine.
    if (!h.recorder || !h.recorder->recording() || !h.recorder->recording()->start_checkpoint) return false;
    return h.recorder->recording()->start_checkpoint(machine);
}

const std::string& replay_side::last_message() { return h.last_replay_message; }

// Two fields are shown as one three-way value. The row's functions hold references to the host's
// own fields, so a row must not outlive the host.
menu_item host::ray_tracing_row(const char* label, std::optional<bool>& override_on, bool& half, const char* help) {
    menu_item row;
    row.label = label;
    row.help = help;
    row.value = [&override_on, &half] {
        return std::string(!override_on.value_or(false) ? "Off" : half ? "Half" : "Full");
    };
    row.change = [this, &override_on, &half](int step) {
        // Off, Half, Full, Off with +1; Off, Full, Half, Off with -1.
        const int current = !override_on.value_or(false) ? 0 : half ? 1 : 2;
        // Adding 3 keeps the remainder from going negative: from Off with -1 this is (0 - 1 + 3) %
        // 3 = 2, Full. This covers steps down to -3.
        const int next = (current + step + 3) % 3;
        override_on = next != 0;
        // Off leaves the resolution flag alone, so the settings file still records the last one
        // used.
        if (next != 0) half = next == 1;
        apply_ray_tracing(machine());
        cabinet->settings_changed();
    };
    return row;
}

std::vector<menu_item> host::display_quality_menu_items() {
    std::vector<menu_item> rows;
    // Builds a two-way row whose change reaches the machine at once, unlike the EEPROM rows, which
    // wait for the menu to close. The apply argument is a plain function pointer, so the module's
    // setters can be passed directly.
    auto toggle_row = [&](const char* label, bool& field, const char* on, const char* off, const char* help,
                          void (*apply)(model1&, bool)) {
        menu_item row;
        row.label = label;
        row.help = help;
        row.value = [&field, on, off] { return std::string(field ? on : off); };
        row.change = [this, &field, apply](int step) {
            // With two values an even step ends where it began, so only an odd one flips the
            // field.
            if (step % 2 != 0) field = !field;
            apply(machine(), field);
            cabinet->settings_changed();
        };
        rows.push_back(std::move(row));
    };
    toggle_row("Draw distance", extended_draw_distance, "Full", "Arcade",
               "Full shows distant scenery and cars in player and Live Monitor views. Arcade keeps the original "
               "visibility limits. Full can substantially lower performance. Applies to the next display list.",
               set_extended_draw_distance);
    toggle_row("LOD", lod, "On", "Off",
               "Off keeps the highest-detail models within the arcade's visibility range. On uses the arcade's "
               "simpler distant models. Full draw distance adds cars beyond that range using their distant models. "
               "Scenery keeps its full detail in either mode. Off can lower performance.",
               set_lod);
    toggle_row("Rival cars", player_model_rivals, "Player", "Arcade",
               "Arcade uses the arcade's simpler rival car models. Player maps each rival's paint onto the player "
               "car's more detailed models by matching nearby body surfaces. Colour boundaries may differ. Player "
               "can lower performance.",
               set_player_model_rivals);
    rows.push_back(ray_tracing_row(
        "Ray-traced shadows", rt_shadows, shadow_half,
        "Experimental hard shadows. Half traces fewer rays with less detail. Uses the GPU when supported; the CPU "
        "fallback can be very slow. Tunnel lighting also requires ray-traced reflections."));
    rows.push_back(ray_tracing_row(
        "Ray-traced reflections", rt_reflections, reflection_half,
        "Experimental water and car-paint reflections. Half traces fewer rays with less detail. Tunnel lighting "
        "also requires ray-traced shadows. Uses the GPU when supported; the CPU fallback can be very slow."));
    return rows;
}

// The two flags choose the shared rows, the player's own rows or both. Building a menu also opens
// an edit by taking snapshots, and nothing is written until apply_machine_settings runs.
std::vector<menu_item> host::build_game_menu_items(bool shared, bool player) {
    std::vector<menu_item> rows;
    model1& m = machine();
    if (shared) {
        // Read from the EEPROM only when no edit is open. A menu rebuilt before the settings are
        // applied would otherwise lose the player's changes.
        if (!language_snapshot) language_snapshot = language_edited = language_value(m);
        menu_item row;
        row.label = "Language";
        row.help = "The game's own text for all players and the Live Monitor: Japanese or English. Changing it "
                   "restarts the game when the menu closes.";
        row.value = [this] { return std::string(language_edited < 0 ? "-" : language_edited == 0 ? "Japanese" : "English"); };
        row.change = [this](int step) {
            if (language_edited < 0) {
                std::fprintf(stderr, "VR: cannot change language before the game initializes its EEPROM settings\n");
                return;
            }
            if (step % 2 != 0) language_edited ^= 1;
        };
        rows.push_back(std::move(row));
    }
    // Kept aside so that it can be added after the setting rows.
    std::optional<menu_item> service;
    if (player) {
        menu_item row;
        row.label = "Service menu";
        row.help = "The arcade's own test menu: machine settings, input and sound tests, coin settings and "
                   "bookkeeping. Use 9 to move and F2 to select. Choose EXIT to return.";
        row.activate = [this] { cabinet->open_service_menu(); };
        service = std::move(row);
    }
    if (!settings_snapshot) {
        std::array<int, machine_setting_count> values{};
        // All the settings are read even when only one group of rows is wanted, because
        // apply_machine_settings compares the whole array. A row that is not shown keeps its value
        // and causes no write.
        for (std::size_t i = 0; i < machine_setting_count; ++i) values[i] = machine_setting_value(m, machine_setting(i));
        settings_snapshot = values;
        settings_edited = values;
    }
    struct kind {
        machine_setting setting;
        bool shared_row;
    };
    for (const kind k : {kind{machine_setting::car_color, false}, kind{machine_setting::race_type, true},
                         kind{machine_setting::course_select, true}, kind{machine_setting::difficulty, false}}) {
        if (k.shared_row ? !shared : !player) continue;
        // With link role 0 the row is hidden, because the race type matters only in linked races.
        if (k.setting == machine_setting::race_type && cabinet->link_role == 0) continue;
        const std::size_t i = static_cast<std::size_t>(k.setting);
        const setting_values& list = setting_lists()[i];
        menu_item row;
        row.label = list.label;
        row.help = setting_help(k.setting);
        row.value = [this, i, &list] {
            return std::string(settings_edited[i] < 0 ? "-" : list.values[std::size_t(settings_edited[i])]);
        };
        row.change = [this, i, &list](int step) {
            if (settings_edited[i] < 0) {
                std::fprintf(stderr, "VR: cannot change %s before valid EEPROM settings are available\n", list.label);
                return;
            }
            const int count = int(list.values.size());
            // Wraps in both directions. With 8 colors, -1 from Red gives -1 % 8 = -1, then (8 - 1)
            // % 8 = 7, Orange; +1 from Orange gives 0, Red. The inner remainder lets any step size
            // work, even one larger than the list.
            settings_edited[i] = (count + (settings_edited[i] + step) % count) % count;
        };
        rows.push_back(std::move(row));
    }
    if (service) rows.push_back(std::move(*service));
    return rows;
}

} // namespace

} // namespace game::vr

// Defined outside the namespace so that callers need not know which game is linked in. The host
// class itself stays private to this source file, and callers get it through the game_host
// interface. It still has to be attached to a cabinet before it can reach a machine.
std::unique_ptr<game_host> make_game_host() {
    (void)&game::vr::REGISTRATION;
    return std::make_unique<game::vr::host>();
}
