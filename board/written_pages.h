#pragma once
// Which 4096-byte pages of one of the large memories (polygon, texture and
// character RAM) were written since a render-scene capture last stored them.
// A capture of a recorded race would otherwise compare all 18 MiB with the
// previous scene every machine frame to find the few pages that changed.
//
// Every writer of the memory notes the pages it writes: a byte a page, so a
// write costs one store. Writers that put the memory in whole (a state load,
// the start of the video) note every page. The capture clears the notes once
// it has stored the memory, and remembers the page vector it stored them as:
// the notes only say something about that vector, so a capture whose
// previous scene holds another one compares every page as before.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

template <std::size_t Pages>
struct written_pages {
    static constexpr int page_bits = 12;
    static constexpr std::size_t pages = Pages;

    // 1: the page may differ from `stored`'s page and must be compared.
    std::array<uint8_t, Pages> written{};
    // The page vector the last capture stored the memory as; none before
    // the first capture, and then the notes say nothing.
    std::weak_ptr<const void> stored;
    // Set when a check found a page whose note was missing: from then on
    // the notes are not believed and every capture compares every page.
    bool missed = false;
    // Where the next capture's check of unwritten pages starts.
    std::size_t check_at = 0;

    // The page of byte offset `byte` (below Pages x 4096) was written.
    void note(std::size_t byte) { written[byte >> page_bits] = 1; }
    // Bytes [first, end) were written; nothing when the range is empty.
    void note_range(std::size_t first, std::size_t end) {
        if (end <= first) return;
        for (std::size_t p = first >> page_bits; p <= (end - 1) >> page_bits; ++p) written[p] = 1;
    }
    void note_all() { written.fill(1); }
};
