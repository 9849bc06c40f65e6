#pragma once
// Large buffers that start as zero pages from the kernel. A machine's polygon
// memory and geometry buffers are tens of megabytes and mostly untouched, yet
// every machine made (each test makes many) paid for clearing all of them:
// a zero-filled vector writes every byte, and calloc clears a block whenever
// the allocator hands back recycled memory, which after the first large free
// is usually the case. Mapped straight from the kernel, a page costs
// something only when written.
#include <cstddef>
#include <cstdint>
#include <memory>

// `bytes` of zeros; throws std::bad_alloc. Under a sanitizer this is calloc,
// so that reads and writes past the end are still caught.
void* zero_pages_alloc(std::size_t bytes);
void zero_pages_free(void* p, std::size_t bytes) noexcept;

struct zero_pages_deleter {
    std::size_t bytes = 0;
    void operator()(void* p) const noexcept { zero_pages_free(p, bytes); }
};
template <class T>
using zeroed_buffer = std::unique_ptr<T[], zero_pages_deleter>;

// `count` zero-initialised elements of a type for which all-zero bytes are
// a valid value.
template <class T>
zeroed_buffer<T> make_zeroed_buffer(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    return zeroed_buffer<T>(static_cast<T*>(zero_pages_alloc(bytes)), zero_pages_deleter{bytes});
}

// A fixed number of zero-initialised words: the parts of a vector's interface
// the machine's memories use, without the vector's clearing.
template <class T>
class zero_page_array {
public:
    zero_page_array() = default;
    explicit zero_page_array(std::size_t count) : words(make_zeroed_buffer<T>(count)), count(count) {}

    T* data() { return words.get(); }
    const T* data() const { return words.get(); }
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    T& operator[](std::size_t i) { return words[i]; }
    const T& operator[](std::size_t i) const { return words[i]; }
    T* begin() { return data(); }
    T* end() { return data() + count; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + count; }

private:
    zeroed_buffer<T> words;
    std::size_t count = 0;
};
