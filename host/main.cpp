// Program entry. Until the start-up sequence is in place this only checks the
// ROM folder for the Virtua Racing set and says what it found.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    std::string roms = "roms";
    if (const char* env = std::getenv("M1_ROMS"); env && *env) roms = env;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--roms" && argv[i + 1][0]) roms = argv[i + 1];
    std::printf("Virtua Racing (SDL %d.%d.%d)\n", SDL_VERSIONNUM_MAJOR(SDL_GetVersion()),
                SDL_VERSIONNUM_MINOR(SDL_GetVersion()), SDL_VERSIONNUM_MICRO(SDL_GetVersion()));
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(roms) / "vr.zip", ec)) {
        std::printf("no ROM set found: put vr.zip and model1io.zip in \"%s\" (or pass --roms FOLDER)\n", roms.c_str());
        return 0;
    }
    std::printf("found %s/vr.zip; the emulator itself is still being built\n", roms.c_str());
    return 0;
}
