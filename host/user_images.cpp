/*
 * Turns picture files into pixels for two users: SDL's window icon and the machine's replacement
 * skies. Both go through load_user_image, which hands a failure back as text instead of logging
 * it, so the caller decides what a miss means: the icon logs it, the backgrounds pass over it. Sky
 * pixels are repacked into 32-bit words and moved into a sink, whose answer decides whether the
 * sky counts as loaded.
 */
#include "host/user_images.h"

#include "board/model1.h"

#include "common/log.h"

#include <stb/stb_image.h>

#include <SDL3/SDL.h>

bool load_user_image(const std::string& path, rgba_image& image, std::string& why) {
    int w = 0, h = 0, channels = 0;
    if (!stbi_info(path.c_str(), &w, &h, &channels)) {
        const char* reason = stbi_failure_reason();
        why = reason ? reason : "can't open file";
        return false;
    }
    // Both limits matter: 16384 x 16384 passes the side check, but its 268435456 pixels are four
    // times the 67108864 allowed.
    if (w < 1 || h < 1 || w > user_image_max_side || h > user_image_max_side ||
        static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > user_image_max_pixels) {
        why = "image too large (" + std::to_string(w) + "x" + std::to_string(h) + ")";
        return false;
    }
    // Asking for 4 channels makes stb_image expand grey and RGB files too, so the copy below can
    // count on w * h * 4 bytes; `channels` still reports the file's own number.
    stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &channels, 4);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        why = reason ? reason : "can't decode";
        return false;
    }
    image.width = w;
    image.height = h;
    image.bytes.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    stbi_image_free(pixels);
    return true;
}

bool set_window_icon(SDL_Window* window, const std::string& app_folder, const std::string& assets,
                     const std::string& game_id) {
    rgba_image icon;
    std::string why;
    const std::string second = assets + "/games/" + game_id + "/icon/icon.png";
    if (!load_user_image(app_folder + "/icon.png", icon, why) && !load_user_image(second, icon, why)) {
        m1::log_line("window icon: couldn't load %s: %s\n", second.c_str(), why.c_str());
        return false;
    }
    // The surface borrows icon.bytes without copying, so `icon` must outlive it. On a
    // little-endian machine ABGR8888 lies in memory as R, G, B, A, the order of the loaded bytes.
    SDL_Surface* surface =
        SDL_CreateSurfaceFrom(icon.width, icon.height, SDL_PIXELFORMAT_ABGR8888, icon.bytes.data(), icon.width * 4);
    if (!surface) {
        m1::log_line("window icon: couldn't create surface: %s\n", SDL_GetError());
        return false;
    }
    const bool set = SDL_SetWindowIcon(window, surface);
    if (!set) m1::log_line("window icon: couldn't set icon: %s\n", SDL_GetError());
    SDL_DestroySurface(surface);
    return set;
}

bool load_background_picture(const std::string& folder, const std::string& name, const std::string& sky,
                             const sky_sink& take) {
    for (const char* extension : {".png", ".jpg", ".jpeg"}) {
        const std::string path = folder + "/" + name + extension;
        rgba_image image;
        std::string why;
        if (!load_user_image(path, image, why)) continue;
        std::vector<uint32_t> pixels(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
        // Alpha is dropped: bytes 12 34 56 FF (hex) become 0x00123456.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint32_t{image.bytes[4 * i]} << 16 | uint32_t{image.bytes[4 * i + 1]} << 8 | image.bytes[4 * i + 2];
        // A refusal by the sink ends the search; the other extensions are tried only after a
        // failed load.
        if (!take(sky, std::move(pixels), image.width, image.height)) return false;
        m1::log_line("background: %s (%dx%d)\n", path.c_str(), image.width, image.height);
        return true;
    }
    return false;
}

int load_backgrounds(model1& machine, const std::string& folder) {
    int loaded = 0;
    const sky_sink take = [&machine](const std::string& sky, std::vector<uint32_t> pixels, int width, int height) {
        return machine.load_sky(sky, std::move(pixels), width, height);
    };
    for (const std::string& sky : machine.sky_names())
        if (load_background_picture(folder, "stage_" + sky, sky, take)) ++loaded;
    return loaded;
}
