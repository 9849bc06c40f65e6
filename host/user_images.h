#pragma once
// Pictures a user places beside the program: the window icon and the
// replacement backgrounds. Read with stb_image after their header says the
// size is sane, so a hostile file can't ask for gigabytes.
#include <SDL3/SDL_video.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Largest side and pixel count a user's picture may have.
inline constexpr int user_image_max_side = 16384;
inline constexpr uint64_t user_image_max_pixels = 64ull << 20;

struct rgba_image {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;  // R G B A, row after row
};

// False with the reason (stb_image's, or the size) when it can't be loaded.
bool load_user_image(const std::string& path, rgba_image& image, std::string& why);

// "icon.png" in the application folder, else the game's icon in the assets
// folder; true when the window has it.
bool set_window_icon(SDL_Window* window, const std::string& app_folder, const std::string& assets,
                     const std::string& game_id);

// `take` receives a background's pixels (0x00RRGGBB) and says whether the
// machine accepted them.
using sky_sink = std::function<bool(const std::string& sky, std::vector<uint32_t> pixels, int width, int height)>;
// "<folder>/<name>" with ".png", ".jpg" or ".jpeg", the first that loads.
bool load_background_picture(const std::string& folder, const std::string& name, const std::string& sky,
                             const sky_sink& take);

class model1;
// Every sky the machine's game names, as "stage_<sky>" from the folder;
// returns how many the machine took.
int load_backgrounds(model1& machine, const std::string& folder);
