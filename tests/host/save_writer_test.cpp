// The save writer's thread and the autosave that feeds it.
#include "board/model1.h"
#include "host/autosave.h"
#include "host/save_writer.h"
#include "tests/support/end_to_end_board.h"
#include "tests/support/test_game.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>

namespace {

// The test game with a boot word, as the saves see any game.
const test_support::registered_game autosave_game{{.id = "m1autosave", .title = "Autosave test", .boot_word = 0x17F0}};

// A writer that records what reached it, can be held at its first call and
// can be told to fail.
struct fake_disk {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> writes;
    std::atomic<bool> fail{false};
    std::promise<void> entered, release;
    std::atomic<bool> hold{false};

    save_writer::writer_fn writer() {
        return [this](const std::string& path, const uint8_t* data, std::size_t size) {
            if (hold.exchange(false)) {
                entered.set_value();
                release.get_future().wait();
            }
            std::lock_guard lock(mutex);
            writes.emplace_back(path, std::vector<uint8_t>(data, data + size));
            return !fail.load();
        };
    }
};

std::vector<uint8_t> bytes(uint8_t v, std::size_t n = 4) { return std::vector<uint8_t>(n, v); }

TEST(SaveWriter, TheNewestBytesOfAPathWinAndStopWritesEverythingPending) {
    fake_disk disk;
    disk.hold = true;
    save_writer w(disk.writer());
    // The thread is held inside a first write while three more queue.
    w.queue("first", bytes(1).data(), 4);
    disk.entered.get_future().wait();
    w.queue("b", bytes(2).data(), 4);
    w.queue("a", bytes(3).data(), 4);
    w.queue("b", bytes(4).data(), 4);
    disk.release.set_value();
    w.stop();
    const decltype(disk.writes) expected = {{"first", bytes(1)}, {"a", bytes(3)}, {"b", bytes(4)}};
    EXPECT_EQ(disk.writes, expected);
}

TEST(SaveWriter, AQueueAfterStopIsRefusedAndAFailureIsLogged) {
    fake_disk disk;
    disk.fail = true;
    testing::internal::CaptureStderr();
    {
        save_writer w(disk.writer());
        w.queue("x.sav", bytes(1).data(), 4);
        w.wait_idle();
        w.stop();
        w.queue("late.sav", bytes(2).data(), 4);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "couldn't save x.sav\ncouldn't queue save late.sav: writer has stopped\n");
    EXPECT_EQ(disk.writes.size(), 1u);
}

TEST(Autosave, QueuesOnlyChangesAndForgetsAFailedWrite) {
    fake_disk disk;
    save_writer w(disk.writer());
    auto m = test_support::make_end_to_end_board("m1autosave");
    constexpr int64_t minute = 60'000'000'000;
    autosave a(w, {"nvram.sav", "eeprom.sav"}, input_ram_hash(*m), minute);
    auto writes = [&] {
        w.wait_idle();
        std::lock_guard lock(disk.mutex);
        return disk.writes.size();
    };
    // An unchanged machine queues nothing, however long it runs.
    for (int64_t t = 0; t <= 10 * minute; t += minute / 2) a.check(*m, t);
    EXPECT_EQ(writes(), 0u);

    // A change waits for the next check, then both files go.
    m->backup_ram[5] = 0x42;
    a.check(*m, 10 * minute + 1);
    EXPECT_EQ(writes(), 0u) << "checks are a minute apart";
    a.check(*m, 11 * minute);
    EXPECT_EQ(writes(), 2u);
    for (const auto& [path, data] : disk.writes)
        EXPECT_EQ(data.size() == 65536 ? path + (data[5] == 0x42 ? " changed" : " stale") : path,
                  path == "nvram.sav" ? "nvram.sav changed" : "eeprom.sav");
    EXPECT_EQ(a.saved_hash(), input_ram_hash(*m));

    // A write that fails is tried again at the next check even though the
    // RAM did not change since.
    disk.fail = true;
    m->io_window_ram[0x100] ^= 0xFF;
    testing::internal::CaptureStderr();
    a.check(*m, 12 * minute);
    EXPECT_EQ(writes(), 4u);
    disk.fail = false;
    a.check(*m, 13 * minute);
    EXPECT_EQ(writes(), 6u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.saved_hash(), input_ram_hash(*m));
    a.check(*m, 14 * minute);
    EXPECT_EQ(writes(), 6u) << "saved: nothing more to do";
}

} // namespace
