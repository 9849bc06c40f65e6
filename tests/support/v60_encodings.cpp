/*
 * Parses tab-separated encoding rows into address, bytes and source text, and backs a bus with two
 * sparse byte maps, one for fetches and one for data. Wider accesses are built from byte accesses,
 * so address wrap and the zero default are settled in one place. Bus writes reach only the data
 * map; load_code fills the other.
 */
#include "tests/support/v60_encodings.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace test_support {

// A file that cannot be opened gives no rows, because the getline calls fail. After the header, a
// line without a hex address, even a blank one, makes std::stoul throw.
std::vector<encoding_row> read_encoding_rows(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<encoding_row> rows;
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, bytes, source;
        std::getline(fields, address, '\t');
        std::getline(fields, bytes, '\t');
        std::getline(fields, source);
        encoding_row r{uint32_t(std::stoul(address, nullptr, 16)), {}, source};
        std::istringstream b(bytes);
        for (std::string byte; b >> byte;) r.bytes.push_back(uint8_t(std::stoul(byte, nullptr, 16)));
        rows.push_back(std::move(r));
    }
    return rows;
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    std::string s;
    // Two digits, the space and the terminator fill it exactly.
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x ", b);
        s += buf;
    }
    return s;
}

const std::set<uint32_t> ENCODINGS_SIZED_OTHERWISE = {0x001440, 0x00294e, 0x002a26, 0x002ab9,
                                                      0x0052c2, 0x006de4, 0x006fb0};
const std::set<uint32_t> ENCODINGS_CORRUPT_MODE_BYTE = {0x0075f8, 0x007617, 0x007624,
                                                        0x0076ac, 0x0076b5, 0x0076c2};
const std::set<uint32_t> ENCODINGS_MOVT_M_BIT = {0x0039fa, 0x003a06, 0x003a0d, 0x003a1e, 0x003a2a,
                                                 0x003a87, 0x003a93, 0x003a9a, 0x003aab, 0x003ab7};

namespace {
uint8_t byte_at(const std::unordered_map<uint32_t, uint8_t>& m, uint32_t a) {
    // Addresses wrap at 24 bits, so 0x1000000 reads as 0. Using find keeps a read from adding an
    // entry.
    auto it = m.find(a & 0xFFFFFF);
    return it == m.end() ? 0 : it->second;
}
} // namespace

uint8_t split_bus::fetch_view::read8(uint32_t a) { return byte_at(owner->code, a); }
// Little-endian: bytes 34 12 read as 0x1234.
uint16_t split_bus::fetch_view::read16(uint32_t a) { return uint16_t(read8(a) | read8(a + 1) << 8); }
uint32_t split_bus::fetch_view::read32(uint32_t a) { return read16(a) | uint32_t(read16(a + 2)) << 16; }

void split_bus::load_code(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) code[(address + uint32_t(i)) & 0xFFFFFF] = bytes[i];
}
uint8_t split_bus::read8(uint32_t a) { return byte_at(data, a); }
uint16_t split_bus::read16(uint32_t a) { return uint16_t(read8(a) | read8(a + 1) << 8); }
uint32_t split_bus::read32(uint32_t a) { return read16(a) | uint32_t(read16(a + 2)) << 16; }
void split_bus::write8(uint32_t a, uint8_t d) { data[a & 0xFFFFFF] = d; }
void split_bus::write16(uint32_t a, uint16_t d) {
    // Each byte is masked on its own, so a write at 0xFFFFFF puts its high byte at 0.
    write8(a, uint8_t(d));
    write8(a + 1, uint8_t(d >> 8));
}
void split_bus::write32(uint32_t a, uint32_t d) {
    write16(a, uint16_t(d));
    write16(a + 2, uint16_t(d >> 16));
}

} // namespace test_support
