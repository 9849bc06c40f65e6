// The start data of a two-cabinet session and the fingerprint in it.
#include "link/lan/start_payload.h"

#include "board/model1.h"
#include "link/build_identity.h"
#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

// Pins down the bytes of the LAN start packet, what its check refuses, and how the fingerprint in
// it is computed. One packet built from known values is first accepted whole, then cut or altered
// into packets that must fail with a fixed message and an exact log line. The fingerprint is
// compared with a separate hash loop written out here. After that, ROM regions of a test machine
// are lengthened one at a time to see which of them feed it.
TEST(LanStartPayload, BuildAndCheck) {
    const uint8_t race[] = {1, 0, 2};
    const std::vector<uint8_t> p = lan_build_start_payload(0xCAFE'F00D, 0x0102'0304, race);
    // Four tag bytes, then the fingerprint and the stamp, both low byte first, then the settings'
    // length in byte 12 and the settings from byte 13.
    EXPECT_EQ(p, (std::vector<uint8_t>{'M', '1', 'L', 'S', 0x0D, 0xF0, 0xFE, 0xCA, 4, 3, 2, 1, 3, 1, 0, 2}));
    const lan_start_check ok = lan_check_start_payload(p, 0xCAFE'F00D);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.session_stamp, 0x0102'0304u);
    EXPECT_EQ(std::vector<uint8_t>(ok.race_settings.begin(), ok.race_settings.end()), std::vector<uint8_t>(race, race + 3));
    // 13 bytes precede the settings, so 243 of them fill a 256-byte packet; one more yields an
    // empty vector, not a shortened packet.
    EXPECT_TRUE(lan_build_start_payload(1, 2, std::vector<uint8_t>(244)).empty()) << "257 bytes";
    EXPECT_EQ(lan_build_start_payload(1, 2, std::vector<uint8_t>(243)).size(), 256u);

    // Takes the first size bytes of the good packet, padded with zeros, and overwrites the byte at
    // index at; a negative at changes nothing.
    auto with = [&](std::size_t size, int at, uint8_t value) {
        std::vector<uint8_t> v(p.begin(), p.begin() + std::ptrdiff_t(std::min(size, p.size())));
        v.resize(size, 0);
        if (at >= 0) v[std::size_t(at)] = value;
        return v;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        const char* log;
    } cases[] = {
        {"12 bytes", with(12, -1, 0), "size 12, peer fingerprint cafef00d, settings size 0"},
        {"byte 12 says 2", with(16, 12, 2), "size 16, peer fingerprint cafef00d, settings size 2"},
        {"byte 12 says 4", with(16, 12, 4), "size 16, peer fingerprint cafef00d, settings size 4"},
        {"another tag", with(16, 3, 'X'), "size 16, peer fingerprint cafef00d, settings size 3"},
        {"another fingerprint", with(16, 4, 0x0E), "size 16, peer fingerprint cafef00e, settings size 3"},
        {"6 bytes", with(6, -1, 0), "size 6, peer fingerprint 00000000, settings size 0"},
        {"nothing", {}, "size 0, peer fingerprint 00000000, settings size 0"},
    };
    // A field that doesn't fit whole in the packet is logged as zero: 6 bytes hold half of the
    // fingerprint, yet it shows as 00000000.
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const lan_start_check check = lan_check_start_payload(c.data, 0xCAFE'F00D);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(check.ok) << c.what;
        EXPECT_STREQ(check.message, "Incompatible LAN game data or protocol. Use matching ROMs and builds.") << c.what;
        EXPECT_EQ(log, std::string("LAN: invalid start packet: ") + c.log + "\n") << c.what;
        EXPECT_EQ(check.log_text, log) << c.what;
    }
}

TEST(LanStartPayload, FingerprintIsFnv1aOfTheImagesThenTheBuild) {
    const std::string_view id = build::lan_identification();
    ASSERT_EQ(id.size(), 15u);
    EXPECT_EQ(id.substr(0, 8), "v0.12.1 ");
    std::vector<std::vector<uint8_t>> images;
    // Lengths 3, 8 up to 38 and fill bytes 0x01, 0x11 up to 0x71 make the images distinct, so
    // swapping two changes the hash.
    for (int i = 0; i < 8; ++i) images.push_back(std::vector<uint8_t>(std::size_t(3 + i * 5), uint8_t(0x10 * i + 1)));
    std::array<std::span<const uint8_t>, 8> spans;
    for (int i = 0; i < 8; ++i) spans[std::size_t(i)] = images[std::size_t(i)];
    uint32_t expected = 2166136261u;
    auto feed = [&](uint8_t byte) { expected = (expected ^ byte) * 16777619u; };
    for (const auto& image : images)
        for (uint8_t byte : image) feed(byte);
    for (char c : id) feed(uint8_t(c));
    EXPECT_EQ(lan_fingerprint(spans, id), expected);
    // Order matters.
    std::swap(spans[0], spans[1]);
    EXPECT_NE(lan_fingerprint(spans, id), expected);
}

TEST(LanStartPayload, TheMachinesFingerprintLeavesOutTheTgpProgramAndTheDigitalSound) {
    auto machine = test_support::make_vr_machine();
    const uint32_t first = lan_game_fingerprint(*machine);
    using r = model1::regions;
    struct Case {
        int region;
        bool counts;
    } cases[] = {{r::maincpu, true}, {r::copro_tables, true}, {r::copro_data, true}, {r::polygons, true},
                 {r::sndcpu, true},  {r::pcm1, true},         {r::pcm2, true},       {r::ioboard, true},
                 {r::tgp_program, false}, {r::ioboard2, false}, {r::mpegcpu, false}, {r::mpeg, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t>& image = machine->rom_regions[std::size_t(c.region)];
        // One extra byte is enough to change the hash of a region that counts; removing it again
        // lets the next case compare with the same first value.
        image.push_back(0x5A);
        EXPECT_EQ(lan_game_fingerprint(*machine) != first, c.counts) << model1::regions::names[std::size_t(c.region)];
        image.pop_back();
    }
    EXPECT_EQ(lan_game_fingerprint(*machine), first);
}
