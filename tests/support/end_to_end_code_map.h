#pragma once
// A code map for the end-to-end test game, made the way a cabinet's map is:
// the game runs a few machine frames on the recompiler's runtime with no
// native code, which notes every address it had to interpret; the analysis
// of the program from those entries is then written as the map file that
// the program's --recompiler-map option reads. Header-only, like
// end_to_end_board.h: the support library doesn't link the board.
#include "rec/analysis.h"
#include "rec/code_map.h"
#include "rec/runtime.h"
#include "tests/support/end_to_end_board.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_support {

// Writes the map to `path`; returns the number of functions in it (0 when
// the run noted nothing or the analysis failed).
inline size_t write_end_to_end_code_map(game::id id, const std::string& path, int frames = 3,
                                        const end_to_end_game& game = build_end_to_end_game()) {
    const std::string entries = path + ".entries";
    std::remove(entries.c_str());
    auto board = make_end_to_end_board(id, game);
    setenv("REC_RUNTIME_ENTRIES", entries.c_str(), 1);
    {
        rec::context gather;
        gather.attach(board->cpu, "end_to_end");
        board->v60_slice_runner = [&gather](int cycles) { gather.run(cycles); };
        for (int frame = 0; frame < frames; ++frame) board->run_frame();
        board->v60_slice_runner = nullptr;
    }
    unsetenv("REC_RUNTIME_ENTRIES");
    rec::hints seen;
    const bool read = seen.read(entries);
    std::remove(entries.c_str());
    rec::program analysed;
    if (!read || seen.entries.empty() ||
        !rec::analyse(game.program, seen, false, {}, analysed))
        return 0;
    rec::write_map(analysed, path.c_str());
    return analysed.functions.size();
}

} // namespace test_support
