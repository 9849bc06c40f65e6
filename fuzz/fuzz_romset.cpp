// Virtua Racing's ROM-set load from any game archive beside a good I/O
// board archive: whatever the members, the load answers with regions or a
// message.
#include "fuzz/fuzz_target.h"
#include "game/vr/romset.h"
#include "startup/romset.h"
#include "tests/support/romset_builder.h"

namespace {

const test_support::synthetic_set& vr_set() {
    static const test_support::synthetic_set set = test_support::make_synthetic_set(game::vr::ROMSET);
    return set;
}

} // namespace

std::vector<fuzz::input> fuzz::seeds() {
    test_support::zip_builder partial;
    for (size_t i = 0; i < vr_set().game.size() && i < 3; ++i) partial.add(vr_set().game[i].first, vr_set().game[i].second);
    return {vr_set().game_zip().bytes(), partial.bytes()};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string io = [] {
        const std::string path = fuzz::scratch_file("model1io.zip");
        vr_set().io_zip().write(path);
        return path;
    }();
    const std::string game = fuzz::scratch_file("vr.zip");
    fuzz::write_file(game, data, size);
    const romset::load_result r = romset::load(game::vr::ROMSET, {game, io});
    volatile bool sink = r.ok && r.message.empty();
    (void)sink;
    return 0;
}
