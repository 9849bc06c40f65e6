#include "game/vr/scripted_runs.h"

#include "board/model1.h"
#include "common/log.h"
#include "game/vr/vr_game.h"

#include <array>
#include <cstdio>

namespace game::vr {

namespace {

// The inputs the scripts press (button byte, bit).
struct button {
    int byte, bit;
};
constexpr button coin_1{0, 0}, test_button{0, 2}, start_button{0, 4}, view_red{0, 5}, view_blue{0, 6},
    view_yellow{0, 7}, view_green{1, 0}, shift_down{1, 4}, shift_up{1, 5};
constexpr int wheel = 0, accelerator = 1, brake = 2;

void press(input_frame& in, button b) { in.buttons[static_cast<size_t>(b.byte)] |= static_cast<uint8_t>(1u << b.bit); }
bool within(int n, int first, int last) { return n >= first && n <= last; }

// Game locations the checks read.
constexpr uint32_t state_word_address = 0x5017F0;
constexpr uint32_t test_menu_marker = 0x40DF00;
constexpr uint32_t selection_state = 0x502150, race_state = 0x502000, rankings_state = 0x5022D0;
constexpr uint8_t mode_attract = 3, mode_selection = 16, mode_grid = 18, mode_race = 20, mode_results = 28;

enum class scenario { plain, alternate, intermediate, views, service };

class play final : public game::auto_play {
public:
    play(scenario s, bool checks) : kind(s), checks(checks) {}

    input_frame frame_inputs(int n) override {
        input_frame in;
        if (kind == scenario::service) {
            if (within(n, 3000, 3005)) press(in, test_button);
            if (within(n, 6000, 6005)) press(in, view_green);
            return in;
        }
        if (within(n, 3000, 3005) || within(n, 3060, 3065)) press(in, coin_1);
        if (within(n, 3068, 3129)) {
            if (kind == scenario::alternate) in.analog[wheel] = 224;
            else if (kind == scenario::intermediate) in.analog[wheel] = 176;
        }
        if (within(n, 3120, 3125)) press(in, start_button);
        if (n < 3130) return in;
        const int l = n - 3130;
        const bool alternate = kind == scenario::alternate;
        const int period = alternate ? 600 : 900, accelerate = alternate ? 480 : 720, shift_period = alternate ? 240 : 180;
        if (alternate) {
            const int m = l % 900;
            in.analog[wheel] = n < 3340 ? 224 : m < 300 ? 32 : m < 600 ? 224 : 128;
        } else {
            const int m = l % 480;
            in.analog[wheel] = m < 240 ? 32 + (m * 192) / 239 : 224 - (m * 192 - 46080) / 239;
            if (kind == scenario::intermediate && n < 3340) in.analog[wheel] = 176;
        }
        const bool on = l % period < accelerate;
        in.analog[accelerator] = on ? 127 : 48;
        in.analog[brake] = on ? 48 : 127;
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
    enum checkpoint { selection, grid, racing, results, second_selection, second_race, rankings, checkpoints };
    scenario kind;
    bool checks;
    std::array<bool, checkpoints> reached{};
    bool in_test_menu = false, left_test_menu = false;
};

} // namespace

label_colours count_label_colours(const uint32_t* pixels, int width, int height) {
    label_colours c;
    if (!pixels) return c;
    for (int y = 350; y <= 379 && y < height; ++y)
        for (int x = 400; x <= 495 && x < width; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (r > 160 && g < 80 && b < 80) ++c.red;
            else if (r < 80 && g >= 101 && g <= 229 && b > 160) ++c.cyan;
            else if (r > 160 && g > 160 && b < 80) ++c.yellow;
        }
    return c;
}

bool label_shows(const label_colours& c, int expected) {
    const int counts[3] = {c.red, c.cyan, c.yellow};
    const int mine = counts[expected];
    if (mine < 1) return false;
    for (int i = 0; i < 3; ++i)
        if (i != expected && counts[i] >= mine) return false;
    return true;
}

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
    return nullptr;
}

} // namespace game::vr
