#pragma once
// The FIFOs between the V60 and the high-level TGP. The V60 sends and takes
// every operand through them, so they are fixed rings: nothing is allocated
// as they fill and empty, and a FIFO that nothing drains stops at its
// capacity instead of growing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>

class tgp_words {
public:
    // Far more than any exchange needs; only a FIFO that nothing drains (a
    // game without a high-level TGP) reaches it. A power of two, for the wrap.
    static constexpr std::size_t capacity = 0x10000;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = uint32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const uint32_t*;
        using reference = const uint32_t&;

        const_iterator() = default;
        const_iterator(const uint32_t* ring, std::size_t position) : ring(ring), position(position) {}
        reference operator*() const { return ring[position & (capacity - 1)]; }
        const_iterator& operator++() {
            ++position;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++position;
            return before;
        }
        bool operator==(const const_iterator& other) const { return position == other.position; }

    private:
        const uint32_t* ring = nullptr;
        std::size_t position = 0;  // from the ring's start, not yet wrapped
    };
    using iterator = const_iterator;
    using value_type = uint32_t;
    using size_type = std::size_t;

    tgp_words() : ring(std::make_unique<uint32_t[]>(capacity)) {}
    tgp_words(std::initializer_list<uint32_t> words) : tgp_words() { assign(words.begin(), words.end()); }
    tgp_words(const tgp_words& other) : tgp_words() { assign(other.begin(), other.end()); }
    tgp_words& operator=(const tgp_words& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    tgp_words& operator=(std::initializer_list<uint32_t> words) {
        assign(words.begin(), words.end());
        return *this;
    }

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    // On an empty ring: whatever word last sat in the oldest slot.
    uint32_t front() const { return ring[first]; }
    uint32_t back() const { return ring[(first + count - 1) & (capacity - 1)]; }
    const_iterator begin() const { return {ring.get(), first}; }
    const_iterator end() const { return {ring.get(), first + count}; }

    // A full ring keeps its words and drops the new one.
    void push_back(uint32_t word) {
        if (count == capacity) return;
        ring[(first + count) & (capacity - 1)] = word;
        ++count;
    }
    // An empty ring stays empty. A ring that empties starts again at its
    // first slot: a FIFO drained after every exchange keeps to the same few
    // cache lines instead of walking through all of its storage.
    void pop_front() {
        if (count == 0) return;
        first = --count == 0 ? 0 : (first + 1) & (capacity - 1);
        reader_wants = 1;
    }
    void clear() {
        first = count = 0;
        reader_wants = 1;
    }
    // Words past the capacity are dropped, as pushes would drop them.
    template <class It>
    void assign(It from, It to) {
        clear();
        for (; from != to; ++from) push_back(*from);
    }
    void assign(std::initializer_list<uint32_t> words) { assign(words.begin(), words.end()); }

    // The reader's wake-up level: a FIFO's push runs its reader only once it
    // holds this many words. A reader that found a command without all its
    // operands raises it to the command's length, so the operand words in
    // between cost nothing; any word taken or replaced puts it back at 1, so
    // no reader waits on words that went away.
    std::size_t reader_wants = 1;

    friend bool operator==(const tgp_words& a, const tgp_words& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    std::unique_ptr<uint32_t[]> ring;
    std::size_t first = 0;  // the oldest word's slot
    std::size_t count = 0;
};

// One FIFO between the V60 and the high-level TGP.
struct tgp_fifo {
    std::function<void()> after_push;  // its reader, run after a word is pushed; empty: nothing
    bool starved = false;              // a word was taken while the FIFO was empty
    tgp_words words;                   // oldest first

    static constexpr std::size_t capacity = tgp_words::capacity;

    // Appends a word and runs the reader once the FIFO holds as many words
    // as it waits for. A full FIFO is one that nothing drains: the word is
    // dropped (false) rather than let it grow for as long as the machine runs.
    bool push(uint32_t word) {
        if (words.size() >= capacity) return false;
        words.push_back(word);
        if (words.size() >= words.reader_wants && after_push) after_push();
        return true;
    }
};
