#pragma once
// The once-a-minute autosave: at the end of a pass, when the NVRAM or EEPROM
// changed since they were last saved, both go to the save writer. The hash
// counts as saved only once the writer has put both files on the disk, so a
// failed write is tried again at the next check even if the RAM stays put.
#include "host/save_writer.h"
#include "host/saves.h"

#include <atomic>
#include <cstdint>
#include <memory>

class game_host;

struct autosave {
    autosave(save_writer& writer, save_paths paths, uint64_t baseline, int64_t period_ns);

    // At the end of a pass, `now_ns` on the tick clock; no machine frame may
    // run meanwhile. The first check comes one period after the first call.
    void check(const model1& machine, int64_t now_ns);

    uint64_t saved_hash() const { return saved->load(); }

    save_writer& writer;
    save_paths paths;
    int64_t period_ns;
    int64_t next_check_ns = -1;
    // Written by the writer thread when both files of a check are written.
    std::shared_ptr<std::atomic<uint64_t>> saved;
};

// The game's own options file (when it has one), written when its revision
// moved: queued during the run, written at once at shut-down (after the
// writer stopped), when a write was queued before even without a new revision.
struct game_options_save {
    std::string path;  // empty: the game has no options file
    int written_revision = 0;
    bool queued_before = false;

    void save_if_changed(game_host& game, save_writer* writer, bool at_shutdown);
};

// 60 s, or M1_AUTOSAVE_MS (a test switch) when it is a positive number.
int64_t autosave_period_ns(const char* test_switch);
