#pragma once
// Two-cabinet sessions on the race test game without a window, for the
// session's tests and benchmarks. Header-only, like race_cabinet.h: the
// support library doesn't link the session.
#include "game/vr/vr_game.h"
#include "link/session.h"
#include "tests/support/end_to_end_code_map.h"
#include "tests/support/race_cabinet.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace test_support {

// The session's inputs for the race test game (the one with an I/O board
// unless `game` says otherwise), its data folder `data`.
inline void start_race_session(session_state& s, const std::string& data, bool interpret = true,
                               const end_to_end_game& game = race_io_game()) {
    s.regions.images[model1::regions::maincpu] = game.program;
    s.regions.images[model1::regions::polygons] = game.polygons;
    s.regions.images[model1::regions::ioboard] = game.ioboard;
    // A blank sound board: every cabinet has its sound on.
    for (auto index : {model1::regions::copro_tables, model1::regions::sndcpu, model1::regions::pcm1,
                       model1::regions::pcm2})
        s.regions.images[index].assign(64, 0);
    s.regions.game_id = game::vr::PROFILE.id;
    s.data_folder = data;
    s.assets_folder = data + "/assets";
    s.interpret = interpret;
    static const std::unique_ptr<game_host> probe = make_game_host();
    s.profile = probe->local_multiplayer();
}

// The code map of the race test game with its I/O board, made once per
// program in `folder`; no entries when it couldn't be made.
inline const rec::hints& race_session_map(const std::string& folder) {
    static const rec::hints map = [&folder] {
        const std::string path = folder + "/race_map.txt";
        rec::hints h;
        if (write_end_to_end_code_map(game::vr::PROFILE.id, path, 3, race_io_game()) > 0) h.read(path);
        std::remove(path.c_str());
        return h;
    }();
    return map;
}

} // namespace test_support
