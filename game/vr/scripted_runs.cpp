/*
 * Plays the game unattended: a driver turns the frame number into inputs and, when checks are on,
 * follows game memory and the picture through an ordered chain of checkpoints. make_auto_play
 * chooses between play, which follows a fixed timetable, and qualifying, which wraps a play
 * started 3000 frames later and steers by the road itself. For that, build_road_model turns track
 * data into linked bands once, and steer_on_road picks wheel and pedals from them each racing
 * frame. Progress lives in the driver object, so one object serves one run, with its frames given
 * in order and verdict asked at the end.
 */
#include "game/vr/scripted_runs.h"

#include "board/model1.h"
#include "common/log.h"
#include "board/model1io.h"
#include "game/vr/steering.h"
#include "game/vr/vr_game.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

namespace game::vr {

namespace {

// The inputs the scripts press (button byte, bit).
struct button {
    int byte, bit;
};
// view_green shares byte 1 with both shift buttons, so clearing that byte, as qualifying does
// while driving, releases all three.
constexpr button coin_1{0, 0}, test_button{0, 2}, start_button{0, 4}, view_red{0, 5}, view_blue{0, 6},
    view_yellow{0, 7}, view_green{1, 0}, shift_down{1, 4}, shift_up{1, 5};
// Indices into the analog inputs. The scripts treat 128 as the wheel's centre, 32 and 224 as its
// ends, and 48 as a pedal at rest.
constexpr int wheel = 0, accelerator = 1, brake = 2;

// ORs the bit in, so several buttons can be pressed in one frame and none is released here.
void press(input_frame& in, button b) { in.buttons[static_cast<size_t>(b.byte)] |= static_cast<uint8_t>(1u << b.bit); }
// Both ends count: 3000 to 3005 is a press of six frames.
bool within(int n, int first, int last) { return n >= first && n <= last; }

// Game locations the checks read.
constexpr uint32_t state_word_address = 0x5017F0;
// Reads 0xFF while the test menu is up; the checks take any other value as being outside it.
constexpr uint32_t test_menu_marker = 0x40DF00;
// Values expected in the state word. The grid and the race share race_state, so the mode byte is
// needed to tell them apart.
constexpr uint32_t selection_state = 0x502150, race_state = 0x502000, rankings_state = 0x5022D0;
constexpr uint8_t mode_attract = 3, mode_selection = 16, mode_grid = 18, mode_race = 20, mode_results = 28;

// plain and views drive the same timetable on the same course, views adding the view buttons.
// alternate and intermediate hold the wheel elsewhere during selection to get another course, and
// service only visits the test menu.
enum class scenario { plain, alternate, intermediate, views, service };

// Inputs depend on the frame number and the scenario alone, so a run can be repeated exactly. The
// checkpoint flags change only in check_frame and never feed back into the inputs.
class play final : public game::auto_play {
public:
    play(scenario s, bool checks) : kind(s), checks(checks) {}

    input_frame frame_inputs(int n) override {
        input_frame in;
        // The menu is opened at frame 3000 and left at 6000; check_frame looks for each change
        // only once the six-frame press is over.
        if (kind == scenario::service) {
            if (within(n, 3000, 3005)) press(in, test_button);
            if (within(n, 6000, 6005)) press(in, view_green);
            return in;
        }
        // Two coins, because the plain and views runs go on to a second race. qualifying blanks
        // the second one.
        if (within(n, 3000, 3005) || within(n, 3060, 3065)) press(in, coin_1);
        // The wheel chooses the course, so it is held across the start press at 3120 to 3125 and
        // not let go before it.
        if (within(n, 3068, 3129)) {
            if (kind == scenario::alternate) in.analog[wheel] = 224;
            else if (kind == scenario::intermediate) in.analog[wheel] = 176;
        }
        if (within(n, 3120, 3125)) press(in, start_button);
        if (n < 3130) return in;
        const int l = n - 3130;
        const bool alternate = kind == scenario::alternate;
        // The throttle is on for four fifths of each period: 720 of 900 frames, or 480 of 600 in
        // the alternate run. The brake takes the rest.
        const int period = alternate ? 600 : 900, accelerate = alternate ? 480 : 720, shift_period = alternate ? 240 : 180;
        if (alternate) {
            const int m = l % 900;
            // The selection position is kept until frame 3340, then the wheel spends 300 frames
            // each at 32, 224 and 128. At 3340 m is already 210, so the first stretch at 32 lasts
            // only 90 frames.
            in.analog[wheel] = n < 3340 ? 224 : m < 300 ? 32 : m < 600 ? 224 : 128;
        } else {
            const int m = l % 480;
            // A triangle wave in integers: m = 0 gives 32, 120 gives 128, 239 and 240 both give
            // 224, and 479 is back at 32. The 46080 is 240 x 192, which makes the falling half
            // start from zero.
            in.analog[wheel] = m < 240 ? 32 + (m * 192) / 239 : 224 - (m * 192 - 46080) / 239;
            if (kind == scenario::intermediate && n < 3340) in.analog[wheel] = 176;
        }
        const bool on = l % period < accelerate;
        in.analog[accelerator] = on ? 127 : 48;
        in.analog[brake] = on ? 48 : 127;
        // Each shift period has a six-frame downshift at its start and a six-frame upshift from
        // its middle. With a period of 180 these are frames 0 to 5 and 90 to 95, so they never
        // overlap.
        const int q = l % shift_period;
        if (q < 6) press(in, shift_down);
        if (q >= shift_period / 2 && q <= shift_period / 2 + 5) press(in, shift_up);
        if (kind == scenario::views) {
            if (within(n, 4000, 4005)) press(in, view_red);
            if (within(n, 4900, 4905)) press(in, view_blue);
            if (within(n, 5800, 5805)) press(in, view_yellow);
            if (within(n, 6700, 6705)) press(in, view_green);
        }
        return in;
    }

    // Returns a message when something is wrong and an empty string to carry on. The if-else chain
    // passes at most one checkpoint per call and only in order, so a state seen too early does not
    // count.
    std::string check_frame(int n, model1& m) override {
        if (!checks) return {};
        const uint8_t mode = work_byte(m, game_state_address);
        const uint32_t state = work_word(m, state_word_address);
        if (kind == scenario::service) {
            const bool marker = peek8(m, test_menu_marker) == 0xFF;
            if (!in_test_menu && n >= 3006 && marker) {
                in_test_menu = true;
                m1::log_line("VR scenario reached: test menu (frame %d)\n", n);
            } else if (in_test_menu && !left_test_menu && n >= 6006 && !marker) {
                left_test_menu = true;
                m1::log_line("VR scenario reached: test menu exit (frame %d)\n", n);
            }
            return {};
        }
        // Counted before the chain because reach logs the three numbers with each checkpoint, not
        // just at the grid.
        const label_colours label = count_label_colours(m.frame_picture.pixels.data(), m.frame_picture.width,
                                                        m.frame_picture.height);
        auto reach = [&](bool& flag, const char* name) {
            flag = true;
            m1::log_line("VR scenario reached: %s (frame %d, course-label red/cyan/yellow=%d/%d/%d)\n", name, n,
                         label.red, label.cyan, label.yellow);
        };
        if (!reached[selection]) {
            if (n >= 3000 && mode == mode_selection && state == selection_state) reach(reached[selection], "track selection");
        } else if (!reached[grid]) {
            if (mode == mode_grid && state == race_state) {
                reach(reached[grid], "race grid");
                // Index into the red, cyan, yellow order that label_shows uses: the alternate
                // wheel position should give red, the intermediate one yellow, the centre cyan.
                // The flag is set before this test, so a wrong course is reported in one frame
                // only.
                const int expected = kind == scenario::alternate ? 0 : kind == scenario::intermediate ? 2 : 1;
                if (!label_shows(label, expected)) {
                    char text[128];
                    std::snprintf(text, sizeof text,
                                  "VR selected the wrong course at frame %d (red/cyan/yellow label pixels=%d/%d/%d)", n,
                                  label.red, label.cyan, label.yellow);
                    return text;
                }
            }
        } else if (!reached[racing]) {
            if (mode == mode_race && state == race_state) reach(reached[racing], "active race");
        } else if (!reached[results]) {
            if (mode == mode_results) reach(reached[results], "course results");
        } else if (kind == scenario::plain || kind == scenario::views) {
            // The second credit passes through the same modes and states as the first, so it needs
            // flags of its own. Only plain and views get here; the other races end their chain at
            // the results.
            if (!reached[second_selection]) {
                if (mode == mode_selection && state == selection_state)
                    reach(reached[second_selection], "second-credit track selection");
            } else if (!reached[second_race]) {
                if (mode == mode_race && state == race_state) reach(reached[second_race], "second-credit race");
            } else if (!reached[rankings]) {
                if (mode == mode_attract && state == rankings_state)
                    reach(reached[rankings], "attract rankings after game over");
            }
        }
        return {};
    }

    // Judges the run from the flags alone, so a checkpoint that was never seen turns up here even
    // though no single frame reported an error.
    std::string verdict() override {
        if (!checks) return {};
        if (kind == scenario::service)
            return in_test_menu && left_test_menu ? "" : "VR scenario did not enter and exit the test menu";
        if (!(reached[selection] && reached[grid] && reached[racing] && reached[results]))
            return "VR scenario suite did not reach every required checkpoint";
        if ((kind == scenario::plain || kind == scenario::views) &&
            !(reached[second_selection] && reached[second_race] && reached[rankings]))
            return "VR scenario did not spend the second credit and return to attract rankings";
        return {};
    }

    int frame_budget() override { return checks ? 20000 : 0; }

private:
    // In the order check_frame expects them. The last name is the count that sizes the flag array,
    // so new checkpoints go before it.
    enum checkpoint { selection, grid, racing, results, second_selection, second_race, rankings, checkpoints };
    scenario kind;
    bool checks;
    std::array<bool, checkpoints> reached{};
    bool in_test_menu = false, left_test_menu = false;
};


// Qualifying: the test menu set to the easier difficulty and left, then one
// credit on the Beginner course driven by the road, a ranking entry under
// fixed initials, and back to attract with the entry kept.
constexpr uint32_t player_row_address = 0x400D30, player_x_address = 0x400D1E, player_z_address = 0x400D26;
constexpr uint32_t player_speed_address = 0x400D14, player_heading_address = 0x400D36;
constexpr uint32_t finish_time_address = 0x501168;
constexpr uint32_t name_entry_address = 0x5018FC, name_cursor_address = 0x501910, name_letters_address = 0x501904;
constexpr uint32_t ranking_table_address = 0x501918, newest_entry_address = 0x5018F0;
constexpr uint8_t mode_finish = 25, mode_name_entry = 30;

// The initials the driver enters: their codes in the game's letters word
// and their places among the 29 letters of the initials screen. The wheel
// goes where the game reads that place, the middle of its travel for the
// letter (the same positions the player's steering selector uses).
struct initial {
    char letter;
    uint8_t code;
    // Passed to selector_value to find the wheel position, while code is what the checks compare
    // with game memory.
    int place;
};
constexpr std::array<initial, 3> fixed_initials{{{'A', 'A', 0}, {'A', 'A', 0}, {'A', 'A', 0}}};
// Appears only in messages, so it has to be kept in step with fixed_initials by hand.
constexpr const char* initials_text = "AAA";

// Works in three stretches: test-menu presses up to frame 5000, the inner play's coin and start
// presses 3000 frames late, then its own driving from frame 6130. frame_inputs gives the part that
// depends on time alone, and machine_inputs lays over it what depends on the game's memory.
class qualifying final : public game::auto_play {
public:
    explicit qualifying(bool checks) : checks(checks) {}

    input_frame frame_inputs(int n) override {
        input_frame in;
        if (n <= 5000) {
            if (within(n, 3000, 3005)) press(in, test_button);
            // Short presses with gaps, so that they count separately: 3200 to 3399 holds ten, each
            // 6 frames down and 14 up, and 4000 to 4479 holds eight, each 6 down and 54 up.
            const bool red = within(n, 3100, 3105) || within(n, 3120, 3125) ||
                             (within(n, 3200, 3399) && (n - 3200) % 20 < 6) || within(n, 3440, 3445) ||
                             within(n, 3540, 3545) || (within(n, 4000, 4479) && (n - 4000) % 60 < 6);
            if (red) press(in, view_red);
            if (within(n, 3420, 3425)) press(in, view_blue);
            // The last press comes more than 400 frames before check_frame requires, at frame
            // 5000, that the menu is gone and the setting stored.
            if (within(n, 3140, 3145) || within(n, 3500, 3505) || within(n, 3580, 3585) || within(n, 4560, 4565))
                press(in, view_green);
            return in;
        }
        in = inner.frame_inputs(n - 3000);
        // One credit only.
        if (within(n, 6060, 6065)) in.buttons[0] = 0;
        // This is the inner play's frame 3130, where it would begin to weave and shift. Its wheel
        // and pedals are replaced and its shifts cleared; machine_inputs then adds steering,
        // braking and upshifts.
        if (n >= 6130) {
            in.analog[wheel] = 128;
            in.analog[accelerator] = 255;
            in.analog[brake] = 48;
            in.buttons[1] = 0;
        }
        return in;
    }

    // To be called once per frame, since it advances the upshift and name-entry counters. After a
    // failure it returns the timetable's inputs unchanged and leaves the report to check_frame.
    input_frame machine_inputs(int n, model1& m) override {
        input_frame in = frame_inputs(n);
        if (!failure.empty()) return in;
        const uint8_t mode = work_byte(m, game_state_address);
        // The mode alone is not enough: the word at name_entry_address must be non-zero too.
        // check_frame uses the same pair of conditions, so entering and checking begin together.
        if (mode == mode_name_entry && peek32(m, name_entry_address) != 0) {
            enter_name(m, in);
            return in;
        }
        if (mode != mode_race || n < 6130) return in;
        // The flag is set before the attempt, so the model is built at most once even when
        // building fails.
        if (!built) {
            built = true;
            if (const std::string why = build_road_model(m.tgp_data.words, road); !why.empty()) {
                fail(why);
                return in;
            }
        }
        road_player p;
        p.row = peek16(m, player_row_address);
        p.x = peek_float(m, player_x_address);
        p.z = peek_float(m, player_z_address);
        // The cast reads the 16 bits as signed, so 0xFFFF is -1 and not 65535. The heading below
        // is treated likewise and covers half a turn either way.
        p.speed = static_cast<int16_t>(peek16(m, player_speed_address));
        p.heading = static_cast<int16_t>(peek16(m, player_heading_address));
        // steer_on_road would clamp such a row and follow the wrong piece of road, so driving
        // stops here instead.
        if (p.row >= beginner_road_rows) {
            fail("player left the Beginner road loop");
            return in;
        }
        // A NaN would pass through the steering sums to a conversion to int, which is undefined
        // for it.
        if (!std::isfinite(p.x) || !std::isfinite(p.z)) {
            fail("invalid player position");
            return in;
        }
        const road_steer s = steer_on_road(road, p);
        in.analog[wheel] = s.wheel;
        // The timetable already holds full throttle, so the pedals change only when the car is too
        // fast. Slightly over the limit it coasts, and further over it brakes.
        if (s.lift) {
            in.analog[accelerator] = 48;
            in.analog[brake] = s.brake ? 255 : 48;
        }
        // Up to three upshifts, above speeds 90, 135 and 180. Trying only every 60th frame makes
        // each a one-frame press with a release before the next.
        if (n % 60 == 0 && upshifts < 3 && p.speed > 90 + 45 * static_cast<int>(upshifts)) {
            press(in, shift_up);
            ++upshifts;
        }
        return in;
    }

    // A driver failure is reported even with checks off. With checks on, frames 3100 and 5000 must
    // both be passed in, because the settings are compared at exactly those frames.
    std::string check_frame(int n, model1& m) override {
        if (!failure.empty()) return "VR qualifying driver: " + failure;
        if (!checks) return {};
        const uint8_t mode = work_byte(m, game_state_address);
        const uint32_t state = work_word(m, state_word_address);
        const bool marker = peek8(m, test_menu_marker) == 0xFF;
        if (n == 3100) {
            // Every machine has an EEPROM: the I/O board's or the machine's copy.
            settings_word = eeprom_word16(m);
            // Bits 8 and 9 must start at 1, so that the later comparison with both bits cleared
            // proves that the menu changed them.
            if (((settings_word >> 8) & 3) != 1) return "VR qualifying requires fresh NORMAL difficulty settings";
        }
        if (!reached[test_menu] && n >= 3006 && n <= 4560 && marker) reach(test_menu, "test menu", n);
        if (n == 5000) {
            // The whole word is compared, so no other setting in it may have changed: 0x0134 must
            // have become 0x0034.
            if (!reached[test_menu] || eeprom_word16(m) != (settings_word & ~0x300u) || marker)
                return "VR qualifying did not save the easier arcade settings and exit the test menu";
            reach(settings_saved, "saved arcade settings and test exit", n);
        }
        // The inner play still checks the course label and its own checkpoints. Its verdict is
        // never asked for, as it would demand the second credit that this run withholds.
        if (n >= 6000) {
            if (std::string text = inner.check_frame(n - 3000, m); !text.empty()) return text;
        }
        if (!reached[settings_saved]) return {};
        // Selection and grid are noted without a log line because the inner play logs both.
        if (!reached[selection]) {
            if (mode == mode_selection && state == selection_state) reached[selection] = true;
        } else if (!reached[grid]) {
            if (mode == mode_grid && state == race_state) reached[grid] = true;
        } else if (!reached[racing]) {
            if (mode == mode_race) reach(racing, "active race", n);
        } else if (!reached[finish]) {
            if (mode == mode_finish) {
                // Kept for entry_holds, which looks for this time both in the new ranking entry
                // and again after the return to attract.
                finish_time = peek32(m, finish_time_address);
                if (finish_time == 0) return "VR qualifying finish has an invalid race time";
                reach(finish, "qualifying finish", n);
            }
        } else if (!reached[results]) {
            if (mode == mode_results) reach(results, "results", n);
        } else if (!reached[saved_entry]) {
            if (mode == mode_name_entry && peek32(m, name_entry_address) != 0) return check_name_entry(m, n);
        } else if (!reached[attract]) {
            if (mode == mode_attract && state == rankings_state) {
                // The same address is read a second time, so an entry that was stored and then
                // overwritten is caught.
                if (!entry_holds(m, entry)) return "VR qualifying lost the saved ranking on returning to attract";
                reach(attract, "attract rankings with saved entry", n);
            }
        }
        return {};
    }

    std::string verdict() override {
        if (!failure.empty()) return "VR qualifying driver: " + failure;
        if (!checks) return {};
        for (bool r : reached)
            if (!r) return unfinished();
        return highest_cursor >= 3 ? "" : unfinished();
    }

    int frame_budget() override { return checks ? 26000 : 0; }

private:
    // name_entry has no step in check_frame's chain: check_name_entry sets it on its first call.
    // As verdict wants every flag set, a new checkpoint must also be given a place that sets it.
    enum checkpoint { test_menu, settings_saved, selection, grid, racing, finish, results, name_entry, saved_entry,
                      attract, checkpoints };

    static std::string unfinished() {
        return std::string("VR qualifying did not finish the race, confirm the initials ") + initials_text +
               " and return to attract with its saved ranking";
    }

    void reach(checkpoint c, const char* name, int n) {
        reached[c] = true;
        m1::log_line("VR qualifying reached: %s (frame %d)\n", name, n);
    }

    // A non-empty failure makes machine_inputs return before the driving code, so the first reason
    // is the one kept.
    void fail(const std::string& why) {
        failure = why;
        m1::log_line("VR qualifying driver: %s\n", why.c_str());
    }

    // Prefers io_board2 when both boards exist. Null means neither does, and eeprom_word16 then
    // reads the machine's own copy.
    static const uint16_t* eeprom_words(const model1& m) {
        if (m.io_board2) return m.io_board2->inputs.eeprom;
        if (m.io_board) return m.io_board->inputs.eeprom;
        return nullptr;
    }
    // Word 16 of the cabinet's EEPROM: the difficulty in bits 8-9.
    static uint32_t eeprom_word16(const model1& m) {
        if (const uint16_t* words = eeprom_words(m)) return words[16];
        // The machine's copy: byte 2i is word i's high half.
        const uint8_t* block = m.io_window_ram + 0x100;
        // Word 16 starts at byte 32: bytes 0x01 and 0x34 give 0x0134.
        return static_cast<uint32_t>(block[32] << 8 | block[33]);
    }

    // The wheel on the next initial, the accelerator tapped once a second to
    // confirm it.
    void enter_name(model1& m, input_frame& in) {
        const uint32_t cursor = peek32(m, name_cursor_address);
        if (cursor > 3) {
            fail("invalid name-entry cursor");
            return;
        }
        // A cursor of 3 means that all initials are confirmed. The min keeps the wheel on the last
        // one then, and the index inside the array.
        in.analog[wheel] = selector_value(2, fixed_initials[std::min<uint32_t>(cursor, 2)].place);
        in.analog[accelerator] = 48;
        in.analog[brake] = 48;
        // Counting from the start of name entry puts the first tap 30 frames in, which gives the
        // wheel time to rest on the letter before it is confirmed.
        if (cursor < 3 && name_frames % 60 >= 30 && name_frames % 60 <= 35) in.analog[accelerator] = 255;
        ++name_frames;
    }

    std::string check_name_entry(model1& m, int n) {
        if (!reached[name_entry]) reach(name_entry, "ranking-name entry", n);
        const uint32_t cursor = peek32(m, name_cursor_address);
        // The cursor may move on by one between calls: after 1 a 2 is accepted, but a 3 means that
        // one tap confirmed two letters.
        if (cursor > 3 || static_cast<int>(cursor) > highest_cursor + 1)
            return "VR qualifying did not confirm the initials individually";
        highest_cursor = std::max(highest_cursor, static_cast<int>(cursor));
        const uint32_t letters = peek32(m, name_letters_address);
        // The letters are packed one to a byte, the first in the low byte. With the cursor at 2,
        // bits 0 to 7 and 8 to 15 are compared.
        for (uint32_t i = 0; i < cursor; ++i)
            if (((letters >> (8 * i)) & 0xFF) != fixed_initials[i].code) return "VR qualifying confirmed the wrong initials";
        if (cursor < 3) return {};
        const uint32_t table = peek32(m, ranking_table_address);
        if (table < 0x400000 || table > 0x40FFFC) return "VR qualifying has an invalid ranking pointer table";
        entry = peek32(m, table);
        // The range tests come first so that entry_holds reads only inside the window; 0x40FFE8
        // leaves 24 bytes below 0x410000. The first pointer in the table must also be the newest
        // entry, so the run has to head the ranking. There is no waiting: it must be stored by the
        // first checked frame with the cursor at 3.
        if (entry < 0x400000 || entry > 0x40FFE8 || entry != peek32(m, newest_entry_address) || !entry_holds(m, entry))
            return "VR qualifying did not save the initials and finishing time in battery RAM";
        reached[saved_entry] = true;
        m1::log_line("VR qualifying reached: initials %s and the finishing time saved in battery RAM (frame %d)\n",
                     initials_text, n);
        return {};
    }

    // An entry holds the finishing time at offset 4 and the three initials, one byte each, from
    // offset 20.
    bool entry_holds(model1& m, uint32_t at) const {
        if (peek32(m, at + 4) != finish_time) return false;
        for (uint32_t i = 0; i < 3; ++i)
            if (peek8(m, at + 20 + i) != fixed_initials[i].code) return false;
        return true;
    }

    bool checks;
    // Built with its checks on whatever this object's own setting, which decides in check_frame
    // whether they are called at all.
    play inner{scenario::plain, true};
    road_model road;
    bool built = false;
    uint32_t upshifts = 0, name_frames = 0;
    uint32_t settings_word = 0;
    uint32_t finish_time = 0;
    uint32_t entry = 0;
    int highest_cursor = 0;
    std::array<bool, checkpoints> reached{};
    std::string failure;  // why the driver stopped; empty while it drives
};

} // namespace

// Looks at a window of 96 by 30 pixels, cut short if the picture is smaller. Rows are taken to be
// exactly width pixels apart, and a null picture counts as nothing.
label_colours count_label_colours(const uint32_t* pixels, int width, int height) {
    label_colours c;
    if (!pixels) return c;
    for (int y = 350; y <= 379 && y < height; ++y)
        for (int x = 400; x <= 495 && x < width; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            // The gaps between the ranges leave blended colours out: 0x00A0FF is cyan and 0xFFFF00
            // yellow, but 0xFF7800 counts as none.
            if (r > 160 && g < 80 && b < 80) ++c.red;
            else if (r < 80 && g >= 101 && g <= 229 && b > 160) ++c.cyan;
            else if (r > 160 && g > 160 && b < 80) ++c.yellow;
        }
    return c;
}

// expected must be 0, 1 or 2. The colour has to be present and strictly ahead of both others:
// counts 10, 40, 3 show colour 1, while 40, 40, 0 show neither of the tied ones.
bool label_shows(const label_colours& c, int expected) {
    const int counts[3] = {c.red, c.cyan, c.yellow};
    const int mine = counts[expected];
    if (mine < 1) return false;
    for (int i = 0; i < 3; ++i)
        if (i != expected && counts[i] >= mine) return false;
    return true;
}

namespace {

// A corner's key: its coordinates times 100, to the nearest integer (halves
// away from zero), so that corners two rows share meet exactly.
using corner_key = std::pair<long long, long long>;
// For example, 12.339 and 12.341 both become 1234.
corner_key key_of(float x, float z) { return {std::llround(double(x) * 100), std::llround(double(z) * 100)}; }

// A root is its own parent. Joins hang the larger root under the smaller, so parents never exceed
// their rows, the walk ends, and the root is the lowest row of its band.
int band_root(const std::vector<int>& parent, int row) {
    while (parent[static_cast<size_t>(row)] != row) row = parent[static_cast<size_t>(row)];
    return row;
}

constexpr double two_pi = 6.283185307179586;

// The angle from back to front, with x as the first argument: 0 points along +z and a quarter turn
// along +x. The steering bearing uses the same convention.
double band_direction(const road_band& b) { return std::atan2(b.front_x - b.back_x, b.front_z - b.back_z); }
double band_length(const road_band& b) { return std::hypot(b.front_x - b.back_x, b.front_z - b.back_z); }

} // namespace

// Joins rows lying side by side into bands across the road, averages each band's front and back,
// then links each band to the one ahead. Returns an empty string on success or the reason for
// failure, in which case out may be partly filled and must not be driven on.
std::string build_road_model(const std::vector<uint32_t>& words, road_model& out) {
    out = {};
    if (words.size() < 35) return "track data outside coprocessor ROM";
    // Rows are addressed in 64 bits: a base near the top of the 32-bit range
    // is outside the ROM, never a wrap back to its start.
    const uint64_t base = words[34];
    // The last word read below: z of corner 3 in the last row. A row spans 16 words and its
    // corners use the first 12, so this one test covers the reads in the loop.
    const uint64_t last = base + 16 * uint64_t{beginner_road_rows - 1} + 3 * 3 + 2;
    if (last >= words.size()) return "track data outside coprocessor ROM";
    constexpr int rows = beginner_road_rows;
    std::vector<std::array<float, 8>> corners(rows);  // x0 z0 x1 z1 x2 z2 x3 z3
    for (int i = 0; i < rows; ++i)
        for (int k = 0; k < 4; ++k) {
            // A corner is three words; x is the first and z the third, and the one between is
            // skipped.
            const uint64_t at = base + 16 * uint64_t(i) + 3 * uint64_t(k);
            const float x = std::bit_cast<float>(words[at]), z = std::bit_cast<float>(words[at + 2]);
            if (!std::isfinite(x) || !std::isfinite(z) || std::fabs(x) >= 100000 || std::fabs(z) >= 100000)
                return "invalid road coordinates";
            corners[static_cast<size_t>(i)][2 * k] = x;
            corners[static_cast<size_t>(i)][2 * k + 1] = z;
        }
    // The order of the corners is part of the key, so neighbours match only if corner 0 meets
    // corner 1 and corner 3 meets corner 2.
    auto edge = [&](int i, int a, int b) {
        const auto& c = corners[static_cast<size_t>(i)];
        const corner_key p = key_of(c[2 * a], c[2 * a + 1]), q = key_of(c[2 * b], c[2 * b + 1]);
        return std::tuple(p.first, p.second, q.first, q.second);
    };
    // A row's side (corners 0 and 3) meets the other side (corners 1 and 2)
    // of the row beside it.
    std::map<std::tuple<long long, long long, long long, long long>, int> sides;
    // If two rows have the same side, emplace keeps the lower one.
    for (int i = 0; i < rows; ++i) sides.emplace(edge(i, 0, 3), i);
    std::vector<int> parent(rows);
    for (int i = 0; i < rows; ++i) parent[static_cast<size_t>(i)] = i;
    for (int i = 0; i < rows; ++i) {
        const auto found = sides.find(edge(i, 1, 2));
        if (found == sides.end()) continue;
        const int a = band_root(parent, i), b = band_root(parent, found->second);
        // With the smaller root on top, rows 5, 6 and 7 side by side become band 5 whatever the
        // order of the joins.
        if (a != b) parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
    }
    out.band_of.resize(rows);
    // One slot per row, though only a root's slot is filled. The others keep a row count of 0,
    // which the later passes use to skip them.
    out.bands.assign(rows, {});
    std::vector<std::array<double, 4>> sums(rows, {0, 0, 0, 0});
    for (int i = 0; i < rows; ++i) {
        // Roots are read in a pass of their own, since a later join could still have changed them
        // in the loop above.
        const int root = band_root(parent, i);
        out.band_of[static_cast<size_t>(i)] = root;
        const auto& c = corners[static_cast<size_t>(i)];
        auto& sum = sums[static_cast<size_t>(root)];
        // Corners 0 and 1 form a row's front edge, 2 and 3 its back edge. Averaging the midpoints
        // over the band puts the points in the middle of the joined rows.
        sum[0] += (double(c[0]) + c[2]) / 2;
        sum[1] += (double(c[1]) + c[3]) / 2;
        sum[2] += (double(c[4]) + c[6]) / 2;
        sum[3] += (double(c[5]) + c[7]) / 2;
        ++out.bands[static_cast<size_t>(root)].rows;
    }
    std::vector<int> roots;
    for (int i = 0; i < rows; ++i) {
        road_band& b = out.bands[static_cast<size_t>(i)];
        if (b.rows == 0) continue;
        const auto& sum = sums[static_cast<size_t>(i)];
        b.front_x = static_cast<float>(sum[0] / b.rows);
        b.front_z = static_cast<float>(sum[1] / b.rows);
        b.back_x = static_cast<float>(sum[2] / b.rows);
        b.back_z = static_cast<float>(sum[3] / b.rows);
        // Such a band would have no direction for the steering to follow.
        if (b.front_x == b.back_x && b.front_z == b.back_z) return "zero-length road row";
        roots.push_back(i);
    }
    for (int i : roots) {
        road_band& b = out.bands[static_cast<size_t>(i)];
        // The next band is the one whose back lies closest to this front, and less than 1 unit
        // away. If there is none, next keeps its initial value. All centres must be ready first,
        // hence the separate loop.
        double nearest = 1.0;
        for (int j : roots) {
            if (j == i) continue;
            const road_band& o = out.bands[static_cast<size_t>(j)];
            const double d = std::hypot(double(o.back_x) - b.front_x, double(o.back_z) - b.front_z);
            if (d < nearest) {
                nearest = d;
                b.next = j;
            }
        }
    }
    return {};
}

// Needs a road that build_road_model completed. It first looks along the road to set a speed
// limit, then walks it again from the player's band to find a point to aim at.
road_steer steer_on_road(const road_model& road, const road_player& p) {
    road_steer s;
    const int start = road.band_of[static_cast<size_t>(std::clamp(p.row, 0, beginner_road_rows - 1))];
    auto band = [&road](int i) -> const road_band& { return road.bands[static_cast<size_t>(i)]; };
    const double heading = band_direction(band(start));
    // The sharpest turn within 60 units ahead.
    double length = 0;
    int at = start;
    // The count bounds the walk, since the road is a loop and following next might not end.
    for (int summed = 0; summed < 29; ++summed) {
        // The remainder takes the short way round: directions 3.1 and -3.1 differ by about 0.08,
        // not 6.2.
        s.deviation = std::max(s.deviation, std::fabs(std::remainder(band_direction(band(at)) - heading, two_pi)));
        length += band_length(band(at));
        if (length >= 60 || band(at).next < 0) break;
        at = band(at).next;
    }
    // In radians, bends above about 40 and 20 degrees lower the limit. At 305, a speed of 310 only
    // lifts the throttle and 316 also brakes.
    s.limit = s.deviation > 0.7 ? 245 : s.deviation > 0.35 ? 305 : 325;
    s.lift = p.speed > s.limit;
    s.brake = p.speed > s.limit + 10;
    // Aim at the first band 40 units away, and on the straight 3 units to
    // the side of it.
    at = start;
    // If the links end before the distance is reached, the last band found is the target.
    for (int step = 0; step < 30; ++step) {
        if (std::hypot(double(band(at).front_x) - p.x, double(band(at).front_z) - p.z) >= 40 || band(at).next < 0)
            break;
        at = band(at).next;
    }
    s.target_x = band(at).front_x;
    s.target_z = band(at).front_z;
    if (s.deviation < 0.12) {
        const double a = band_direction(band(at));
        // The offset is at right angles to the road: for a band pointing along +z it moves the
        // target 3 units towards -x.
        s.target_x = static_cast<float>(s.target_x - 3 * std::cos(a));
        s.target_z = static_cast<float>(s.target_z + 3 * std::sin(a));
    }
    const double bearing = std::atan2(double(s.target_x) - p.x, double(s.target_z) - p.z);
    // The game's heading runs the opposite way to the bearing, so adding it gives the difference:
    // heading -16384 and a bearing of a quarter turn cancel to 0. The remainder picks the shorter
    // turn.
    const double turn = std::remainder(bearing + p.heading * two_pi / 65536, two_pi);
    // A turn of 0.25 radians gives 60 + 128 = 188; from 0.4 radians either way the wheel is at its
    // end.
    s.wheel = std::clamp(static_cast<int>(std::trunc(turn * 240 + 128)), 32, 224);
    return s;
}

// The seed has no effect because the scripts contain nothing random. The caller owns the driver,
// and an unknown name gives null, which it has to test for.
std::unique_ptr<game::auto_play> make_auto_play(const std::string& name, unsigned /*seed*/, bool checks) {
    static constexpr struct {
        const char* name;
        scenario kind;
    } table[] = {{"", scenario::plain},
                 {"alternate", scenario::alternate},
                 {"intermediate", scenario::intermediate},
                 {"views", scenario::views},
                 {"service", scenario::service}};
    for (const auto& row : table)
        if (name == row.name) return std::make_unique<play>(row.kind, checks);
    if (name == "qualifying") return std::make_unique<qualifying>(checks);
    return nullptr;
}

} // namespace game::vr
