#pragma once
// A synthetic game for tests that build a board: its profiles and its registry
// entry in one object. The registry keeps pointers to the profiles, so define
// it at namespace scope, like a game module's registration, and once per test
// program for each id.
//
// Header-only on purpose: benchmarks compile some test fixtures without
// linking the test support library.
#include "game/registry.h"
#include "game/video_profile.h"

#include <utility>

namespace test_support {

struct registered_game {
    explicit registered_game(const game::profile& game_profile, const game::io_profile& inputs = {},
                             game::make_tgp_hle_fn make_tgp_hle = nullptr, game::video_profile video_profile = {})
        : profile(game_profile), io(inputs), video(std::move(video_profile)),
          registration({&profile, &io, &video, make_tgp_hle}) {}
    registered_game(const registered_game&) = delete;
    registered_game& operator=(const registered_game&) = delete;

    const game::profile profile;
    const game::io_profile io;
    game::video_profile video;
    const game::registration registration;  // last: registers the members above
};

} // namespace test_support
