// The single cabinet's Display, Sound and Game pages on the test game's
// machine: what each row's step does to the settings, the machine, the
// window and the sound, read back through the rows' own value texts.
#include "host/settings_pages.h"

#include "board/model1.h"
#include "game/vr/controls.h"
#include "host/audio_out.h"
#include "host/gpu_start.h"
#include "host/presentation.h"
#include "host/program.h"
#include "menu/game_menu.h"
#include "sound/m1audio.h"
#include "startup/settings.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/end_to_end_game.h"
#include "tests/support/null_game_host.h"
#include "tests/support/build_paths.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The test game under the Virtua Racing id (the games with a free camera),
// with blank sound ROMs so that its sound board can be made.
std::unique_ptr<model1> test_game_machine() {
    const test_support::end_to_end_game game = test_support::build_end_to_end_game();
    model1::regions r;
    r.images[model1::regions::maincpu] = game.program;
    r.images[model1::regions::polygons] = game.polygons;
    for (auto index : {model1::regions::sndcpu, model1::regions::pcm1, model1::regions::pcm2})
        r.images[index].assign(64, 0);
    r.game_id = "vr";
    auto m = std::make_unique<model1>(std::move(r));
    m->reset();
    return m;
}

class pages_game final : public test_support::null_game_host {
public:
    const ::romset::definition& romset() const override { std::abort(); }
    const control_profile& controls() const override { return game::vr::CONTROLS; }
    const char* wide_shape_help() override { return "Wide. "; }
    bool has_play_style() override { return play_style; }
    void commit_machine_settings() override { ++commits; }
    void after_settings_change() override { ++after_changes; }
    std::vector<menu_item> sound_menu_items() override { return rows(sound_rows); }
    std::vector<menu_item> game_menu_items() override { return rows(game_rows); }
    static std::vector<menu_item> rows(const std::vector<std::string>& labels) {
        std::vector<menu_item> out;
        for (const std::string& l : labels) out.emplace_back().label = l;
        return out;
    }
    bool play_style = false;
    int commits = 0, after_changes = 0;
    std::vector<std::string> sound_rows, game_rows;
};

// The test game's machine with a hidden window, a menu and the host's state,
// as the loop hands them to the pages.
class SettingsPages : public ::testing::Test {
protected:
    void SetUp() override {
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO)) << SDL_GetError();
        screen.window = SDL_CreateWindow("Virtua Racing Tarnwick", 640, 480, SDL_WINDOW_HIDDEN);
        screen.renderer = SDL_CreateRenderer(screen.window, SDL_SOFTWARE_RENDERER);
        ASSERT_TRUE(screen.window && screen.renderer) << SDL_GetError();
        ASSERT_TRUE(menu.init(screen.window, screen.renderer, test_support::source_path("assets")));
        machine = test_game_machine();
        settings.scale = 2;
        settings.antialiasing = 1;
        settings.fps = 60;
        machine->set_smooth(true);
        ASSERT_TRUE(make_screen_textures(screen, *machine, settings));
        host.settings = &settings;
        host.settings_changed = &changed;
        host.machine = machine.get();
        host.game = &game;
        host.menu = &menu;
        host.screen = &screen;
        host.r3d = &r3d;
        host.audio = &audio;
        host.data_folder = t.path();
        host.window_title = "Virtua Racing Tarnwick";
        host.reset_presentation = [this] { ++presentation_resets; };
        host.redraw_while_stopped = [this] { ++redraws; };
        host.set_picture_shape = [this](int shape) { settings.picture_shape = shape; };
        host.reset_machine = [this](bool commit, bool force) { resets.emplace_back(commit, force); };
    }
    void TearDown() override {
        close_audio_output(audio);
        release_presentation(screen);
        if (screen.renderer) SDL_DestroyRenderer(screen.renderer);
        if (screen.window) SDL_DestroyWindow(screen.window);
    }

    // The Display sub-page a root row leads to, as the menu would show it.
    menu_page display_page(const char* root_label) {
        menu.pages.clear();
        menu_page root = open_display_menu(host);
        for (menu_item& row : root.items)
            if (row.label == root_label) row.activate();
        return menu.pages.back();
    }
    static const menu_item& row(const menu_page& page, const std::string& label) {
        for (const menu_item& r : page.items)
            if (r.label == label) return r;
        ADD_FAILURE() << "no row " << label << " on " << page.title;
        static const menu_item none;
        return none;
    }
    static bool has_row(const menu_page& page, const std::string& label) {
        for (const menu_item& r : page.items)
            if (r.label == label) return true;
        return false;
    }

    startup_test::temp_tree t;
    presentation screen;
    game_menu menu;
    std::unique_ptr<model1> machine;
    app_settings settings;
    bool changed = false;
    pages_game game;
    renderer_3d_context r3d;
    audio_output audio;
    settings_pages_host host;
    int presentation_resets = 0, redraws = 0;
    std::vector<std::pair<bool, bool>> resets;
};

TEST_F(SettingsPages, RenderScaleAndAntialiasing) {
    const menu_page quality = display_page("Quality");
    const menu_item& scale = row(quality, "Render scale");
    const menu_item& aa = row(quality, "Antialiasing");
    struct Case {
        int from, step, want;
    };
    for (const Case& c : {Case{6, +1, 6}, Case{1, -1, 1}, Case{2, +1, 3}}) {
        settings.scale = c.from;
        scale.change(c.step);
        EXPECT_EQ(settings.scale, c.want) << c.from << " " << c.step;
        EXPECT_EQ(scale.value(), std::to_string(c.want) + "x");
        EXPECT_EQ(machine->render_scale, c.want);
    }
    // The window's title and the screen texture follow the scale.
    EXPECT_NE(std::string(SDL_GetWindowTitle(screen.window)).find("  3x  "), std::string::npos)
        << SDL_GetWindowTitle(screen.window);
    EXPECT_EQ(screen.width, machine->frame_picture.width);

    settings.antialiasing = 0;
    aa.change(-1);
    EXPECT_EQ(aa.value(), "Off") << "Low, stepped left";
    settings.antialiasing = 3;
    aa.change(+1);
    EXPECT_EQ(settings.antialiasing, 3) << "3x stepped right stays";

    // 3x at scale 3 is drawn at 6 (8 at most), which is 2x; at scale 6 nothing is left of it.
    apply_video_settings(host, 3);
    EXPECT_EQ(machine->render_scale, 6);
    EXPECT_EQ(aa.value(), "2x");
    apply_video_settings(host, 6);
    EXPECT_EQ(machine->render_scale, 6);
    EXPECT_EQ(aa.value(), "Off");
    EXPECT_EQ(settings.antialiasing, 3);
    EXPECT_TRUE(changed);
    EXPECT_GT(presentation_resets, 0);
    EXPECT_GT(redraws, 0);
}

// Low is edge smoothing at the plain scale: entering or leaving it switches
// the machine's edge smoothing and re-arms its GPU 3D check once. (A new
// picture size re-arms it too, so the cases keep the render scale.)
TEST_F(SettingsPages, LowSwitchesEdgeSmoothing) {
    const menu_item aa = row(display_page("Quality"), "Antialiasing");
    struct Case {
        int scale, from, step;
        const char* value;
        bool edges, rechecked;
    };
    const Case cases[] = {
        {2, 1, +1, "Low", true, true},    // Off to Low
        {2, 0, -1, "Off", false, true},   // Low to Off
        {6, 0, +1, "Off", false, true},   // Low to 2x, which scale 6 leaves no room for
        {6, 2, +1, "Off", false, false},  // 2x to 3x: nothing changes
        {6, 2, -1, "Low", true, true},
    };
    for (const Case& c : cases) {
        settings.antialiasing = c.from;
        apply_video_settings(host, c.scale);
        machine->gpu3d_checks_left = 0;
        aa.change(c.step);
        const std::string name = std::to_string(c.scale) + "x, " + std::to_string(c.from) + " " + std::to_string(c.step);
        EXPECT_EQ(aa.value(), c.value) << name;
        EXPECT_EQ(machine->edge_smoothing, c.edges) << name;
        EXPECT_EQ(machine->gpu3d_checks_left, c.rechecked ? 3 : 0) << name;
    }
}

TEST_F(SettingsPages, PictureRows) {
    const menu_page picture = display_page("Picture");
    const menu_item& shape = row(picture, "Picture shape");
    EXPECT_EQ(shape.value(), "Fit the window");
    shape.change(-1);
    EXPECT_EQ(shape.value(), "32:9");
    shape.change(+1);
    EXPECT_EQ(shape.value(), "Fit the window");
    EXPECT_NE(shape.help.find("Wide. (F6)"), std::string::npos) << shape.help;

    const menu_item& rate = row(picture, "Frame rate");
    settings.fps = 120;
    rate.change(+1);
    EXPECT_EQ(rate.value(), "30 FPS (Arcade)");
    EXPECT_FALSE(machine->blending_on) << "30 pictures a second are the game's own frames";
    rate.change(-1);
    EXPECT_EQ(rate.value(), "120 FPS");
    EXPECT_TRUE(machine->blending_on);

    const menu_item& fps = row(picture, "Show FPS");
    settings.show_fps = true;
    menu.set_fps("60");
    fps.change(+1);
    EXPECT_EQ(fps.value(), "Off");
    EXPECT_EQ(menu.fps_text, "");

    const menu_item& camera = row(picture, "Free camera");
    camera.change(+1);
    EXPECT_EQ(camera.value(), "On");
    EXPECT_TRUE(screen.picture_dirty) << "the redrawn picture is shown on the next pass";
    EXPECT_FALSE(machine->wait_for_sky) << "held only around the redraw";
    EXPECT_EQ(row(picture, "Fullscreen").value(), "Off");

    host.replay_open = true;
    EXPECT_FALSE(has_row(display_page("Picture"), "Free camera")) << "not with a replay open";
    const menu_page root = open_display_menu(host);
    EXPECT_EQ(root.items[0].help, "Picture shape, frame rate and fullscreen.");
}

// CRT colours, brightness and gamma carry the note only when the picture is
// adjusted and the renderer has no colour shader.
TEST_F(SettingsPages, ColourRowsSayWhenTheRendererCantShowThem) {
    const menu_page colours = display_page("Screen filter and colours");
    struct Case {
        bool failed;
        int profile, brightness;
        const char* crt, *bright;
    };
    const Case cases[] = {
        {true, 0, 105, "Off (not with this renderer)", "105% (not with this renderer)"},
        {true, 0, 100, "Off", "100%"},
        {false, 1, 100, "Sega arcade (ARI, 9300 K)", "100%"},
        // The game's own brightness keeps its plain text, so the summary
        // doesn't call it tuned.
        {true, 1, 100, "Sega arcade (ARI, 9300 K) (not with this renderer)", "100%"},
    };
    for (const Case& c : cases) {
        screen.colours.failed = c.failed;
        settings.crt_colours = c.profile;
        settings.brightness = c.brightness;
        EXPECT_EQ(row(colours, "CRT colours").value(), c.crt);
        EXPECT_EQ(row(colours, "Brightness").value(), c.bright);
    }
    EXPECT_EQ(open_display_menu(host).items[2].value(), "Off, Sega arcade (ARI, 9300 K) (not with this renderer)");
    screen.colours.failed = false;
    // Steps clamp or wrap.
    settings.brightness = 150;
    row(colours, "Brightness").change(+1);
    EXPECT_EQ(settings.brightness, 150);
    settings.gamma = 195;
    row(colours, "Gamma").change(+1);
    EXPECT_EQ(settings.gamma, 200);
    settings.crt_colours = 0;
    row(colours, "CRT colours").change(-1);
    EXPECT_EQ(settings.crt_colours, 5);
    settings.screen_filter = 2;
    row(colours, "Screen filter").change(+1);
    EXPECT_EQ(row(colours, "Screen filter").value(), "Off");
}

// After a start that died bringing up the GPU, with no GPU 3D in this run:
// the first step only clears the crash (the next start tries the GPU); the
// next steps the setting.
TEST_F(SettingsPages, RendererAfterAGpuCrash) {
    t.file("gpu-start.crashed", "identity");
    settings.renderer_3d = 2;
    r3d.renderer_3d = 2;
    r3d.flags.gpu_crashed = r3d.flags.gpu_next_start = true;
    const menu_item renderer = row(display_page("Quality"), "3D renderer");
    EXPECT_EQ(renderer.value(), "CPU (GPU crashed: choose to retry)");
    renderer.change(+1);
    EXPECT_FALSE(std::filesystem::exists(t.path("gpu-start.crashed")));
    EXPECT_EQ(renderer.value(), "Auto (from the next start)");
    EXPECT_EQ(settings.renderer_3d, 2);
    renderer.change(+1);
    EXPECT_EQ(renderer.value(), "CPU");
    EXPECT_EQ(settings.renderer_3d, 0);
    EXPECT_TRUE(changed);
}

TEST_F(SettingsPages, SoundPage) {
    machine->enable_sound();
    game.sound_rows = {};
    const menu_page page = build_sound_page(host);
    EXPECT_EQ(page.title, "Sound");
    ASSERT_EQ(page.items.size(), 4u) << "three volumes and Back";
    const menu_item& volume = page.items[0];
    const menu_item& music = page.items[1];
    const menu_item& effects = page.items[2];
    EXPECT_EQ(page.items[3].label, "Back");

    struct Case {
        int from, step, want;
    };
    for (const Case& c : {Case{100, +1, 100}, Case{0, -1, 0}, Case{95, +1, 100}, Case{95, -1, 85}}) {
        settings.music_volume = c.from;
        music.change(c.step);
        EXPECT_EQ(music.value(), std::to_string(c.want) + "%") << c.from << " " << c.step;
    }
    // Both mix volumes reach the machine together.
    settings.music_volume = 50;
    settings.effects_volume = 70;
    music.change(+1);
    EXPECT_FLOAT_EQ(machine->sound->volume1, 0.6f);
    EXPECT_FLOAT_EQ(machine->sound->volume2, 0.7f);
    effects.change(-1);
    EXPECT_FLOAT_EQ(machine->sound->volume1, 0.6f);
    EXPECT_FLOAT_EQ(machine->sound->volume2, 0.6f);

    // The overall volume is the stream's gain, and kept for a reopened
    // stream; a hidden run keeps its silence.
    open_audio_output(audio, 1.0f);
    ASSERT_NE(audio.stream, nullptr) << SDL_GetError();
    settings.volume = 100;
    volume.change(-1);
    EXPECT_EQ(volume.value(), "90%");
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamGain(audio.stream), 0.9f);
    EXPECT_FLOAT_EQ(audio.gain, 0.9f);
    host.hidden = true;
    changed = false;
    volume.change(-1);
    EXPECT_EQ(settings.volume, 80);
    EXPECT_TRUE(changed);
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamGain(audio.stream), 0.9f);
    EXPECT_FLOAT_EQ(audio.gain, 0.9f);

    game.sound_rows = {"Announcer"};
    const menu_page with_rows = build_sound_page(host);
    ASSERT_EQ(with_rows.items.size(), 5u);
    EXPECT_EQ(with_rows.items[3].label, "Announcer");
}

TEST_F(SettingsPages, GamePage) {
    game.game_rows = {"Rival cars"};
    build_game_page(host);
    ASSERT_FALSE(menu.pages.empty());
    const menu_page page = menu.pages.back();
    EXPECT_EQ(page.title, "Game");
    ASSERT_EQ(page.items.size(), 3u) << "no play style";
    EXPECT_EQ(page.items[0].label, "Rival cars");
    EXPECT_EQ(page.items[1].label, "Reset game");
    EXPECT_EQ(page.items[2].label, "Back");
    page.items[1].activate();
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0], std::make_pair(true, false)) << "committed first, not recompiled";
    EXPECT_FALSE(changed);

    // Play style: any step toggles it, commits, and boots again in the new style.
    game.play_style = true;
    resets.clear();
    build_game_page(host);
    const menu_item style = menu.pages.back().items[0];
    ASSERT_EQ(style.label, "Play style");
    settings.arcade_mode = false;
    pc_play_style = true;
    EXPECT_EQ(style.value(), "PC");
    style.change(-1);
    EXPECT_EQ(style.value(), "Arcade");
    EXPECT_FALSE(pc_play_style);
    EXPECT_TRUE(changed);
    EXPECT_EQ(game.commits, 1);
    EXPECT_EQ(game.after_changes, 1);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0], std::make_pair(false, false)) << "committed already";
    style.change(+1);
    EXPECT_EQ(style.value(), "PC");
    EXPECT_TRUE(pc_play_style);
}

} // namespace
