#pragma once
// Computers of one LAN room on the virtual LAN, and cabinet 1's game as a
// LAN start sees it, for the tests of the session's LAN side and its page.
#include "game/vr/controls.h"
#include "game/vr/romset.h"
#include "link/lan/lan.h"
#include "link/lan/start_payload.h"
#include "tests/support/lan_lab.h"
#include "tests/support/null_game_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lan_session_test {

using test_support::lan_lab;

inline constexpr uint32_t fingerprint = 0x1234ABCDu;
inline const std::vector<uint8_t> race_settings{2, 7, 9};

// Cabinet 1's game as the acceptance sees it.
class race_host : public test_support::null_game_host {
public:
    const ::romset::definition& romset() const override { return game::vr::ROMSET; }
    const control_profile& controls() const override { return game::vr::CONTROLS; }
    std::pair<std::size_t, std::size_t> shared_nvram_range() override { return range; }
    bool apply_shared_race_settings(const uint8_t* data, std::size_t size) override {
        applied.assign(data, data + size);
        return accept_settings;
    }
    std::function<link_snapshot(link_snapshot)> lan_retire() override {
        return [](link_snapshot s) { return s; };
    }
    std::pair<std::size_t, std::size_t> range{0x100, 0x40};
    bool accept_settings = true;
    std::vector<uint8_t> applied;
};

// `count` computers in one room: computer 0 hosts, every member ready.
struct lan_room_lab {
    lan_lab lab{11};
    std::vector<int> at;
    explicit lan_room_lab(int count) {
        for (int i = 0; i < count; ++i) at.push_back(lab.add("CAB" + std::to_string(i + 1)));
        lab.on(0, [&] { lan_host(lab[0]); });
        for (int i = 1; i < count; ++i) {
            lan_room room;
            lab.on(i, [&] { lan_join(lab[i], lan_room_at(room, lab.address(0))); });
        }
        for (int i = 0; i < count; ++i) lab.on(i, [&] { lan_set_status(lab[i], 1); });
        EXPECT_TRUE(lab.tick_until([&] {
            lan_member m[lan_most_members];
            return lab[0]->roster_count == count && lan_members(lab[0], m) == count && m[count - 1].alive &&
                   m[count - 1].status == 1 && lab[count - 1]->state == lan_in_room;
        }));
    }
    // The host's start goes out; every member plays.
    void start(uint32_t stamp) {
        const std::vector<uint8_t> payload = lan_build_start_payload(fingerprint, stamp, race_settings);
        lab.on(0, [&] { ASSERT_TRUE(lan_start(lab[0], payload.data(), int(payload.size()))); });
        EXPECT_TRUE(lab.tick_until([&] {
            for (lan_context* c : lab.contexts)
                if (c->state != lan_playing) return false;
            return true;
        }));
    }
};

} // namespace lan_session_test
