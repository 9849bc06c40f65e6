// The Virtua Racing game host. Start-up asks it for the controls and hands it
// the game's keys of "settings.ini"; it keeps them until the module's settings
// (draw distance, level of detail, rival cars, ray tracing, coins) take them.
#include "game/vr/controls.h"
#include "game/vr/game_host.h"
#include "game/vr/romset.h"

namespace game::vr {

namespace {

constexpr const char* own_keys[] = {"draw_distance",         "lod",          "rival_cars",
                                    "raytracing",            "raytrace_shadows", "raytrace_reflections",
                                    "shadow_resolution",     "reflection_resolution", "arcade_coins"};

class vr_host final : public game_host {
public:
    const ::romset::definition& romset() const override { return ROMSET; }
    const control_profile& controls() const override { return CONTROLS; }

    void load_settings(const std::map<std::string, std::string>& settings) override {
        for (const char* key : own_keys)
            if (auto it = settings.find(key); it != settings.end()) m_settings[key] = it->second;
    }

    // Until the module owns these settings, the values read are written back
    // as they came, so a save never drops them.
    void write_settings(std::FILE* file) const override {
        for (const char* key : own_keys)
            if (auto it = m_settings.find(key); it != m_settings.end())
                std::fprintf(file, "%s = %s\n", key, it->second.c_str());
    }

private:
    std::map<std::string, std::string> m_settings;
};

} // namespace

} // namespace game::vr

std::unique_ptr<game_host> make_game_host() { return std::make_unique<game::vr::vr_host>(); }
