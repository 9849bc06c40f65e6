/*
 * Builds the start data a host sends and checks it on the receiving side, where a hash over ROM
 * images and build identification decides whether the two may play together. lan_game_fingerprint
 * picks the images and lan_fingerprint folds them into one 32-bit value. Builder and checker share
 * one layout: magic at 0, fingerprint at 4, stamp at 8, settings length at 12, settings from 13. A
 * change to one must be made in the other.
 */
#include "link/lan/start_payload.h"

#include "board/model1.h"
#include "common/log.h"
#include "link/build_identity.h"

#include <array>
#include <cstdio>
#include <cstring>

uint32_t lan_fingerprint(std::span<const std::span<const uint8_t>> images, std::string_view identification) {
    uint32_t hash = lan_fnv1a_basis;
    // The hash runs on from image to image, so their order counts, while the boundaries between
    // them do not enter it.
    for (std::span<const uint8_t> image : images) hash = lan_fnv1a(hash, image.data(), image.size());
    return lan_fnv1a(hash, reinterpret_cast<const uint8_t*>(identification.data()), identification.size());
}

uint32_t lan_game_fingerprint(const model1& machine) { return lan_game_fingerprint(machine.rom_regions); }

uint32_t lan_game_fingerprint(std::span<const std::vector<uint8_t>> regions) {
    using r = model1::regions;
    // The TGP program, the second I/O board and the digital sound board stay
    // out: cabinets that differ only there still race alike.
    constexpr std::array<int, 8> order{r::maincpu, r::copro_tables, r::copro_data, r::polygons,
                                       r::sndcpu,  r::pcm1,         r::pcm2,       r::ioboard};
    std::array<std::span<const uint8_t>, order.size()> images;
    for (std::size_t i = 0; i < order.size(); ++i) images[i] = regions[std::size_t(order[i])];
    return lan_fingerprint(images, build::lan_identification());
}

std::vector<uint8_t> lan_build_start_payload(uint32_t fingerprint, uint32_t session_stamp,
                                             std::span<const uint8_t> race_settings) {
    // Allows up to 243 settings bytes (256 - 13), which also keeps the length within its single
    // byte.
    if (race_settings.size() > 256 - lan_start_payload_head) return {};
    std::vector<uint8_t> out{'M', '1', 'L', 'S'};
    // Low byte first: 0x11223344 goes out as 44 33 22 11, the order field_or_zero reads back.
    for (uint32_t v : {fingerprint, session_stamp})
        for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(v >> shift));
    out.push_back(uint8_t(race_settings.size()));
    out.insert(out.end(), race_settings.begin(), race_settings.end());
    return out;
}

namespace {

// A field the data is too short for reads as 0 in the log line.
uint32_t field_or_zero(std::span<const uint8_t> data, std::size_t at, std::size_t size) {
    if (data.size() < at + size) return 0;
    uint32_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v |= uint32_t(data[at + i]) << (8 * i);
    return v;
}

} // namespace

lan_start_check lan_check_start_payload(std::span<const uint8_t> data, uint32_t own_fingerprint) {
    lan_start_check check;
    // The length test comes first, since memcmp and data[12] do no bounds check of their own. The
    // size must match exactly: 10 settings bytes need 23 in all, so trailing bytes are refused
    // too.
    const bool fits = data.size() >= lan_start_payload_head && std::memcmp(data.data(), "M1LS", 4) == 0 &&
                      field_or_zero(data, 4, 4) == own_fingerprint &&
                      data.size() == lan_start_payload_head + data[12];
    if (fits) {
        check.ok = true;
        check.session_stamp = field_or_zero(data, 8, 4);
        // A view, not a copy: the caller's buffer has to outlive the result.
        check.race_settings = data.subspan(lan_start_payload_head);
        return check;
    }
    char line[128];
    std::snprintf(line, sizeof line, "LAN: invalid start packet: size %zu, peer fingerprint %08x, settings size %u\n",
                  data.size(), unsigned(field_or_zero(data, 4, 4)), unsigned(field_or_zero(data, 12, 1)));
    check.message = lan_start_refused;
    check.log_text = line;
    m1::log_line("%s", line);
    return check;
}
