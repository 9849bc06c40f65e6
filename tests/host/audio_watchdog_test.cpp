// The audio watchdog's decisions, check by check, without a device.
#include "host/audio_out.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string reason(audio_watchdog& w, bool stream, int queued, bool playing, uint64_t now, bool force = false) {
    const char* r = audio_watchdog_reason(w, stream, queued, playing, now, force);
    return r ? r : "";
}

TEST(AudioWatchdog, ReopensALostOrStalledDeviceAtMostEveryTwoSeconds) {
    // No stream: tried at the first check, then not before retry-at.
    audio_watchdog lost;
    EXPECT_EQ(reason(lost, false, 0, true, 50), "retrying playback");
    lost = {0, 50, 2050};
    EXPECT_EQ(reason(lost, false, 0, true, 2049), "");
    EXPECT_EQ(reason(lost, false, 0, true, 2050), "retrying playback");

    // A playing stream that drains is fine however long it plays.
    audio_watchdog w;
    int queued = 10008;
    for (uint64_t now = 0; now <= 5000; now += 100) {
        EXPECT_EQ(reason(w, true, queued, true, now), "") << now;
        w.last_queued += 3336;  // a frame queued ...
        queued += 3336 - 3400;  // ... and a little more drained
    }
    EXPECT_EQ(w.last_progress, 5000u);

    // Nothing drained while sound waits: stalled after 2000 ms, not before.
    const int stuck = w.last_queued;
    EXPECT_EQ(reason(w, true, stuck, true, 6000), "");
    EXPECT_EQ(reason(w, true, stuck, true, 6999), "");
    EXPECT_EQ(reason(w, true, stuck, true, 7000), "playback stalled");
    // ... but not while the last reopen is under 2 s old.
    audio_watchdog recent{stuck, 5000, 7500};
    EXPECT_EQ(reason(recent, true, stuck, true, 7100), "");
    EXPECT_EQ(reason(recent, true, stuck, true, 7500), "playback stalled");

    // Paused (menu open, paused game) or empty: never stalled.
    audio_watchdog paused{stuck, 0, 0};
    EXPECT_EQ(reason(paused, true, stuck, false, 60000), "");
    audio_watchdog empty{0, 0, 0};
    EXPECT_EQ(reason(empty, true, 0, true, 60000), "");

    // Forced after a gap, whatever the state.
    audio_watchdog fine{0, 100, 100000};
    EXPECT_EQ(reason(fine, true, 5000, true, 200, true), "resuming after suspension");
}

} // namespace
