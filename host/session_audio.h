#pragma once
// The sound of two-cabinet play: one stream for all cabinets. After every
// session frame the running player cabinets' samples are mixed, each at its
// cabinet's volume, averaged over the players and queued; the Live Monitor
// and retired cabinets are never heard. A watchdog reopens the stream after
// a sleep of the computer or a stalled or lost device.
#include "link/session.h"

#include <cstdint>
#include <span>
#include <vector>

// A sleep-inclusive clock step above this is a sleep of the computer.
inline constexpr uint64_t session_gap_ns = 500'000'000;

// One cabinet's part of the mix.
struct mix_source {
    const std::vector<int16_t>* samples = nullptr;
    int volume = 100;  // percent
};

// The average of at most four sources, each sample scaled by its volume
// (truncated), a shorter source adding silence, clamped to 16 bits; `out`
// takes the longest source's length.
void mix_cabinet_samples(std::span<const mix_source> sources, std::vector<int16_t>& out);

// Mixes the running cabinets into `s.mix` and queues it, unless
// fast-forward or the menu over attract mode keeps the sound back. False
// with a "two cabinets: audio queue" line when the stream refused it.
bool mix_session_audio(session_state& s);

// Opens the session's stream (SDL's audio already started): gain 0 in a
// hidden run, the device resumed. False, with no stream, when it can't.
bool open_session_audio(session_state& s);

// The watchdog, once a pass: `wake_ns` is the sleep-inclusive clock, `now_ms`
// SDL's. A jump of the former by more than half a second forces a reopen,
// as `force` does (the program came back to the foreground). True when the
// stream was reopened (the caller resets the pacing).
bool session_audio_watchdog(session_state& s, uint64_t wake_ns, uint64_t now_ms, bool force = false);

// Ends the stream.
void close_session_audio(session_state& s);
