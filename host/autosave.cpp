/*
 * Decides when changed save data is handed to the writer. The autosave compares a hash of the
 * machine's RAM with the last saved one at most once a period, and the writer's callbacks move
 * that hash forward. The options file goes by a revision number instead, which moves on as soon as
 * a write is queued.
 */
#include "host/autosave.h"

#include "board/model1.h"
#include "game/vr/game_host.h"

#include <charconv>
#include <cstring>

autosave::autosave(save_writer& w, save_paths p, uint64_t baseline, int64_t period)
    : writer(w), paths(std::move(p)), period_ns(period), saved(std::make_shared<std::atomic<uint64_t>>(baseline)) {}

void autosave::check(const model1& machine, int64_t now_ns) {
    if (next_check_ns < 0) next_check_ns = now_ns + period_ns;
    if (now_ns < next_check_ns) return;
    next_check_ns = now_ns + period_ns;
    const uint64_t hash = input_ram_hash(machine);
    if (hash == saved->load()) return;
    // Both files of this check must land before the hash counts as saved.
    struct both {
        std::atomic<int> left{2};
        std::atomic<bool> ok{true};
    };
    auto state = std::make_shared<both>();
    auto done = [state, saved = saved, hash](bool written) {
        if (!written) state->ok = false;
        // fetch_sub gives the count before the decrement, so the callback that sees 1 is the last.
        // A failure is recorded before the decrement, so that last callback can't miss it.
        if (state->left.fetch_sub(1) == 1 && state->ok) saved->store(hash);
    };
    writer.queue(paths.nvram, machine.backup_ram.data(), machine.backup_ram.size(), done);
    const auto image = eeprom_image(machine);
    writer.queue(paths.eeprom, image.data(), image.size(), done);
}

void game_options_save::save_if_changed(game_host& game, save_writer* w, bool at_shutdown) {
    if (path.empty()) return;
    const int revision = game.options_revision();
    // A queued write's outcome never comes back here, so shut-down writes again even at an
    // unchanged revision.
    if (revision == written_revision && !(at_shutdown && queued_before)) return;
    const std::string text = game.options_text();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    if (at_shutdown || !w) {
        if (write_save_file(path, bytes, text.size())) written_revision = game.options_revision();
        return;
    }
    w->queue(path, bytes, text.size());
    written_revision = game.options_revision();
    queued_before = true;
}

int64_t autosave_period_ns(const char* test_switch) {
    if (test_switch) {
        long ms = 0;
        const char* end = test_switch + std::strlen(test_switch);
        const auto [at, error] = std::from_chars(test_switch, end, ms);
        // The whole string must be a number: "500" gives 500,000,000 ns, while "500ms" falls back
        // to the default.
        if (error == std::errc() && at == end && ms > 0) return static_cast<int64_t>(ms) * 1'000'000;
    }
    return 60'000'000'000;
}
