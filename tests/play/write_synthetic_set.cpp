// Writes a synthetic Virtua Racing set (vr.zip and model1io.zip, forged CRCs,
// no real ROM data) into the folder named on the command line.
#include "game/vr/romset.h"
#include "tests/support/romset_builder.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_synthetic_set FOLDER\n");
        return 2;
    }
    test_support::make_synthetic_set(game::vr::ROMSET).write(argv[1], game::vr::ROMSET);
    return 0;
}
