// The acceptance of a LAN start: a payload from the wire (the host's own
// start data, as every member takes it) and this computer's answers to the
// checks behind it. Whatever the payload, a refusal names its reason and
// leaves no baseline kept; an acceptance links this computer into the
// started game with baselines of the sizes the return to solo play writes back.
#include "fuzz/fuzz_target.h"
#include "game/vr/controls.h"
#include "game/vr/romset.h"
#include "host/saves.h"
#include "link/lan/lan.h"
#include "link/lan/start_payload.h"
#include "link/lan_session.h"
#include "tests/board/board_fixture.h"
#include "tests/support/lan_lab.h"
#include "tests/support/null_game_host.h"

#include <memory>

namespace {

constexpr uint32_t own_fingerprint = 0x5EEDF00Du;

class answering_host : public test_support::null_game_host {
public:
    const ::romset::definition& romset() const override { return game::vr::ROMSET; }
    const control_profile& controls() const override { return game::vr::CONTROLS; }
    std::pair<std::size_t, std::size_t> shared_nvram_range() override { return range; }
    bool apply_shared_race_settings(const uint8_t*, std::size_t) override { return accept; }
    std::pair<std::size_t, std::size_t> range{0x100, 0x40};
    bool accept = true;
};

// Two computers playing a started game on the virtual LAN: computer 1
// takes the fuzzed starts.
struct started_room {
    test_support::lan_lab lab{5};
    std::unique_ptr<model1> machine = board_test::make_board();
    started_room() {
        lab.add("HOST");
        lab.add("GUEST");
        lab.on(0, [&] { lan_host(lab[0]); });
        lan_room room;
        lab.on(1, [&] { lan_join(lab[1], lan_room_at(room, lab.address(0))); });
        lab.tick_until([&] { return lab[1]->state == lan_in_room; });
        const std::vector<uint8_t> start = lan_build_start_payload(own_fingerprint, 1, std::vector<uint8_t>{1, 2, 3});
        lab.on(0, [&] { lan_start(lab[0], start.data(), int(start.size())); });
        lab.tick_until([&] { return lab[1]->state == lan_playing; });
        if (lab[1]->state != lan_playing) __builtin_trap();
    }
};

} // namespace

std::vector<fuzz::input> fuzz::seeds() {
    std::vector<input> seeds;
    for (uint8_t answers : {0x00, 0x01, 0x06}) {
        input in{answers, 0x00, 0x01, 0x40, 0x00};
        const std::vector<uint8_t> payload = lan_build_start_payload(own_fingerprint, 0x01020304, std::vector<uint8_t>{3, 1, 2});
        in.insert(in.end(), payload.begin(), payload.end());
        seeds.push_back(in);
    }
    seeds.push_back(input(17, 0));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static started_room room;
    fuzz::reader in(data, size);
    const uint8_t answers = in.take<uint8_t>();
    answering_host host;
    host.accept = !(answers & 2);
    host.range = {in.take<uint16_t>(), in.take<uint16_t>()};
    const fuzz::input payload = in.rest(lan_most_start_data);

    lan_connection lan;
    lan.context = room.lab[1];
    lan_link_group group;
    std::vector<uint8_t> eeprom, nvram;
    lan_start_cabinet cabinet;
    cabinet.fingerprint = own_fingerprint;
    cabinet.allowed = [&] { return !(answers & 4); };
    cabinet.machine = room.machine.get();
    cabinet.host = &host;
    lan_start_result result{};
    room.lab.on(1, [&] { result = accept_lan_start_payload(payload, lan, group, cabinet, eeprom, nvram); });
    if (result == lan_start_result::accepted) {
        if (group.own_cabinet != 2 || group.cabinet_count != 2 || !lan.message.empty()) __builtin_trap();
        if (eeprom.size() != eeprom_size || nvram.size() != host.range.second) __builtin_trap();
    } else if (result == lan_start_result::refused) {
        if (lan.message.empty()) __builtin_trap();
        // Refusals before the roster keep nothing.
        if (group.own_cabinet == 0 && (!eeprom.empty() || !nvram.empty())) __builtin_trap();
    } else {
        __builtin_trap();
    }
    return 0;
}
