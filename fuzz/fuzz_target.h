#pragma once
// What every fuzz target shares. A target defines LLVMFuzzerTestOneInput and
// fuzz::seeds(), a few small inputs made by the tests' own fixture
// generators; run with M1_FUZZ_SEEDS=<folder> it writes them there and ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz {

using input = std::vector<uint8_t>;

std::vector<input> seeds();

// Takes little-endian values off the front of an input; zeros past its end.
class reader {
public:
    reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    template <class T> T take() {
        uint8_t bytes[sizeof(T)] = {};
        for (size_t i = 0; i < sizeof(T) && m_at < m_size; ++i) bytes[i] = m_data[m_at++];
        T value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    // The rest, at most `limit` bytes.
    input rest(size_t limit = SIZE_MAX) {
        const size_t n = std::min(limit, m_size - m_at);
        input bytes(m_data + m_at, m_data + m_at + n);
        m_at += n;
        return bytes;
    }
    bool empty() const { return m_at >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// A file of this process's own for inputs that the code reads by path.
std::string scratch_file(const char* name);
void write_file(const std::string& path, const uint8_t* data, size_t size);

} // namespace fuzz
