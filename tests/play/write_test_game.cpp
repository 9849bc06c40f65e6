// Writes the end-to-end test game's extracted images into the folder named on
// the command line (made when missing): run the program on that folder to
// see the game. The game counts its runs in the first word of its NVRAM, so
// the folder's nvram.sav shows that the saves came back.
#include "tests/support/end_to_end_game.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_test_game FOLDER\n");
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    test_support::build_end_to_end_game({}, {.count_at = 30}).write_images(argv[1]);
    return 0;
}
