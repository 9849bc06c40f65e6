#pragma once
// The start data a two-cabinet host puts into its start message: "M1LS", the
// game fingerprint, the session stamp and the host's shared race settings.
// Two computers play together only when their fingerprints agree: the same
// ROM images and the same build.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class model1;

inline constexpr std::size_t lan_start_payload_head = 13;  // "M1LS", fingerprint, stamp, n

// 32-bit FNV-1a continued from `hash`.
constexpr uint32_t lan_fnv1a(uint32_t hash, const uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}
inline constexpr uint32_t lan_fnv1a_basis = 2166136261u;

// FNV-1a over the images in the order given, then over the build's
// identification (build::lan_identification()).
uint32_t lan_fingerprint(std::span<const std::span<const uint8_t>> images, std::string_view identification);
// The machine's fingerprint: V60 program, TGP tables, TGP data, polygons,
// 68000 program, both sample ROMs and the I/O board ROM, in that order.
uint32_t lan_game_fingerprint(const model1& machine);
// The same over ROM images indexed as model1::regions numbers them.
uint32_t lan_game_fingerprint(std::span<const std::vector<uint8_t>> regions);

// Empty when the settings don't fit the 256 bytes of start data.
std::vector<uint8_t> lan_build_start_payload(uint32_t fingerprint, uint32_t session_stamp,
                                             std::span<const uint8_t> race_settings);

struct lan_start_check {
    bool ok = false;
    uint32_t session_stamp = 0;
    std::span<const uint8_t> race_settings;  // inside the checked data
    const char* message = nullptr;           // for the player when refused
    std::string log_text;                    // the log line when refused
};

// A start's data as the receiving session checks it; a refusal's log line is
// also written to the log.
lan_start_check lan_check_start_payload(std::span<const uint8_t> data, uint32_t own_fingerprint);

inline constexpr const char* lan_start_refused =
    "Incompatible LAN game data or protocol. Use matching ROMs and builds.";
