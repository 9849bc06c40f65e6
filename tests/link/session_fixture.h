#pragma once
// Sessions of two-cabinet play on the race test game, without a window: the
// cabinets are built, booted and saved as the session does it.
#include "game/vr/controls.h"
#include "game/vr/romset.h"
#include "game/vr/vr_game.h"
#include "link/cabinet_displays.h"
#include "link/session.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/machine_hash.h"
#include "tests/support/null_game_host.h"
#include "tests/support/race_cabinet.h"
#include "tests/support/session_lab.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace session_test {

inline void start_session(session_state& s, const std::string& data, bool interpret = true,
                          const test_support::end_to_end_game& game = test_support::race_io_game()) {
    test_support::start_race_session(s, data, interpret, game);
}

// The code map of the race test game, made once per test program.
inline const rec::hints& race_map() {
    static const startup_test::temp_tree folder;
    const rec::hints& map = test_support::race_session_map(folder.path());
    EXPECT_FALSE(map.entries.empty()) << "the race test game's code map";
    return map;
}

// A game host whose answers the test chooses; it boots when the machine does.
class fake_host : public test_support::null_game_host {
public:
    enum class boot { machine, never };
    struct script {
        bool on_reset = false;  // the answer of every on_reset
        boot booting = boot::machine;
        std::vector<uint8_t> default_eeprom;
        std::pair<std::size_t, std::size_t> shared_range{0, 0};
        race_phase_info phase{};
        std::vector<std::string>* record = nullptr;  // "host" is added when it is destroyed
        const char* options_file = "";  // the game's options file; "" none
        std::string options_read;       // what the cabinet's boot handed over
        std::string options_text;       // what the game writes
        int boot_resets = 0;
        int commits = 0;
    };
    explicit fake_host(script* s) : m_script(s) {}
    ~fake_host() override {
        if (m_script->record) m_script->record->push_back("host");
    }
    const ::romset::definition& romset() const override { return game::vr::ROMSET; }
    const control_profile& controls() const override { return game::vr::CONTROLS; }
    bool on_reset() override { return m_script->on_reset; }
    void before_boot_reset() override { ++m_script->boot_resets; }
    bool past_boot(model1& m) override { return m_script->booting == boot::machine && m.past_boot(); }
    race_phase_info race_phase(model1&) override { return m_script->phase; }
    std::vector<uint8_t> default_eeprom(model1&) override { return m_script->default_eeprom; }
    std::pair<std::size_t, std::size_t> shared_nvram_range() override { return m_script->shared_range; }
    void commit_machine_settings() override { ++m_script->commits; }
    const char* options_file_name() override { return m_script->options_file; }
    void load_options(const std::string& text) override { m_script->options_read = text; }
    std::string options_text() override { return m_script->options_text; }

private:
    script* m_script;
};

inline std::function<std::unique_ptr<game_host>()> fake_hosts(fake_host::script& s) {
    return [&s] { return std::make_unique<fake_host>(&s); };
}

// A session on the race test game whose cabinets get fake hosts answering
// from `script`.
inline void start_scripted_session(session_state& s, const std::string& data, fake_host::script& script) {
    start_session(s, data);
    s.make_host = fake_hosts(script);
}

// A cabinet's machine in every byte a frame can change.
inline uint64_t cabinet_hash(const model1& m) { return test_support::machine_hash(m); }

// Cabinet 1 booted with its 3D drawn on the CPU (no GPU starts), shown in a
// hidden window on SDL's software renderer, its link set up: a session as
// the program starts it, for tests that run its frames and pictures. SDL's
// video must be up.
inline void boot_first_cabinet_in_hidden_window(session_state& s, const char* title) {
    ASSERT_TRUE(boot_cabinet(s, 0));
    s.cabinets[0]->settings.renderer_3d = 0;
    auto display = std::make_shared<local_display>();
    display->window = SDL_CreateWindow(title, 1280, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(display->window, nullptr) << SDL_GetError();
    display->renderer = SDL_CreateRenderer(display->window, "software");
    ASSERT_NE(display->renderer, nullptr) << SDL_GetError();
    s.cabinets[0]->display = display;
    ASSERT_TRUE(check_cabinet_boot(s));
    ASSERT_TRUE(setup_cabinet_link(s));
}

} // namespace session_test
