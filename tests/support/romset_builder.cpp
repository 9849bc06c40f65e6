/*
 * Makes ZIP archives in memory and fills them with patterned member images that carry the CRC-32
 * values a ROM table asks for. make_synthetic_set turns the table's rows into forged images, and
 * the set's zip makers hand these to a zip_builder. The builder only collects members, in the
 * order added and without looking for duplicate names; the archive is laid out when bytes() or
 * write() is called. A member's CRC-32 is taken over its uncompressed data.
 */
#include "tests/support/romset_builder.h"

#include <zlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace test_support {

namespace {

// ZIP fields are little-endian. Only the low 16 bits are written, so 0x12345 comes out as 45 23.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The negative window bits ask zlib for a bare deflate stream without its own header and checksum,
// which is the form a ZIP member holds.
std::vector<uint8_t> deflate_raw(const std::vector<uint8_t>& data) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // With room for deflateBound's worst case, a single Z_FINISH call can complete the stream, so
    // no output loop is needed.
    std::vector<uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // The length comes from z before deflateEnd ends the stream, and the result is checked after
    // it, so zlib's state is freed on failure as well.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

} // namespace

// Empty data gives 0, the CRC-32 of nothing.
uint32_t crc32_of(const std::vector<uint8_t>& data) {
    return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
}

void forge_crc(std::vector<uint8_t>& data, uint32_t crc) {
    if (data.size() < 4) throw std::invalid_argument("forge_crc needs four bytes to change");
    const std::size_t at = data.size() - 4;
    // The CRC of everything before the tail is computed once. Each trial tail below continues from
    // it over four bytes, so the 33 trials cost the same for a large image as for a small one.
    const uLong prefix = crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(at));
    auto with_tail = [&](uint32_t tail) {
        const uint8_t b[4] = {uint8_t(tail), uint8_t(tail >> 8), uint8_t(tail >> 16), uint8_t(tail >> 24)};
        return static_cast<uint32_t>(crc32(prefix, b, 4));
    };
    // crc(tail) = crc(0) ^ M·tail over GF(2): column j is the effect of tail bit j.
    const uint32_t base = with_tail(0);
    std::array<uint32_t, 32> column{};
    for (int j = 0; j < 32; ++j) column[j] = with_tail(1u << j) ^ base;
    // Gauss-Jordan on the augmented rows: row i holds bit i of every column
    // and of the wanted change.
    std::array<uint64_t, 32> rows{};
    // The tail has to flip these bits of the CRC that a zero tail gives.
    const uint32_t want = crc ^ base;
    for (int i = 0; i < 32; ++i) {
        uint64_t r = uint64_t((want >> i) & 1) << 32;
        for (int j = 0; j < 32; ++j) r |= uint64_t((column[j] >> i) & 1) << j;
        rows[i] = r;
    }
    // Clearing column j from every row but row j leaves the identity in the low 32 bits, and bit
    // 32 of row j is then tail bit j. The pivot search starts at j because the rows above already
    // serve earlier columns. Swapping rows only reorders equations, so the tail bits keep their
    // places.
    for (int j = 0; j < 32; ++j) {
        int pivot = j;
        while (pivot < 32 && !((rows[pivot] >> j) & 1)) ++pivot;
        if (pivot == 32) throw std::logic_error("CRC-32 tail system is singular");
        std::swap(rows[j], rows[pivot]);
        for (int i = 0; i < 32; ++i)
            if (i != j && ((rows[i] >> j) & 1)) rows[i] ^= rows[j];
    }
    uint32_t tail = 0;
    for (int j = 0; j < 32; ++j) tail |= uint32_t((rows[j] >> 32) & 1) << j;
    // Same byte order as with_tail, low byte first: a tail of 0x04030201 is stored as 01 02 03 04.
    // Another order would give a different CRC.
    for (int k = 0; k < 4; ++k) data[at + k] = uint8_t(tail >> (8 * k));
}

std::vector<uint8_t> forged_image(std::size_t size, uint32_t crc, uint32_t seed) {
    // A size below 4 is raised to 4, since forge_crc needs a whole tail to overwrite.
    std::vector<uint8_t> data(size < 4 ? 4 : size);
    uint32_t x = seed * 2654435761u + 0x9e3779b9u;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Runs of repeated bytes so deflate has something to do.
        if (i % 8 == 0) x = x * 1664525u + 1013904223u;
        // x changes every eight bytes and i % 4 picks its byte, so each group of eight is the same
        // four bytes twice.
        data[i] = uint8_t(x >> ((i % 4) * 8));
    }
    forge_crc(data, crc);
    return data;
}

zip_builder& zip_builder::add(const std::string& name, std::vector<uint8_t> data, bool deflate) {
    // The CRC is taken in a statement of its own because the call below moves data away.
    const uint32_t crc = crc32_of(data);
    return add_with_crc(name, std::move(data), deflate, crc);
}

zip_builder& zip_builder::add_with_crc(const std::string& name, std::vector<uint8_t> data, bool deflate, uint32_t crc) {
    m_members.push_back({name, std::move(data), deflate, crc});
    return *this;
}

zip_builder& zip_builder::add_folder(const std::string& name) {
    m_members.push_back({name, {}, false, 0});
    return *this;
}

zip_builder& zip_builder::comment(std::string text) {
    m_comment = std::move(text);
    return *this;
}

// Members and their directory entries grow in two buffers side by side, and the directory is
// appended once its position is known.
std::vector<uint8_t> zip_builder::bytes() const {
    std::vector<uint8_t> out, directory;
    for (const member& m : m_members) {
        const std::vector<uint8_t> stored = m.deflate ? deflate_raw(m.data) : m.data;
        // Taken before the header is written, since the directory must point at the header's
        // start. A first member "a.bin" of 64 stored bytes takes 30 + 5 + 64 bytes, so the second
        // one's offset is 99.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint16_t method = m.deflate ? 8 : 0;
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, method);
        put32(out, 0);  // time and date
        put32(out, m.crc);
        put32(out, static_cast<uint32_t>(stored.size()));
        put32(out, static_cast<uint32_t>(m.data.size()));
        put16(out, static_cast<uint32_t>(m.name.size()));
        put16(out, 0);
        out.insert(out.end(), m.name.begin(), m.name.end());
        out.insert(out.end(), stored.begin(), stored.end());

        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, method);
        put32(directory, 0);
        put32(directory, m.crc);
        put32(directory, static_cast<uint32_t>(stored.size()));
        put32(directory, static_cast<uint32_t>(m.data.size()));
        put16(directory, static_cast<uint32_t>(m.name.size()));
        put16(directory, 0);  // extra
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory.insert(directory.end(), m.name.begin(), m.name.end());
    }
    const uint32_t directory_at = static_cast<uint32_t>(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(m_members.size()));
    put16(out, static_cast<uint32_t>(m_members.size()));
    put32(out, static_cast<uint32_t>(directory.size()));
    put32(out, directory_at);
    put16(out, static_cast<uint32_t>(m_comment.size()));
    out.insert(out.end(), m_comment.begin(), m_comment.end());
    return out;
}

void zip_builder::write(const std::string& path) const { write_bytes(path, bytes()); }

zip_builder synthetic_set::game_zip() const {
    zip_builder zip;
    // add() computes the CRC from the image as it is now, so an image edited after the set was
    // made no longer carries the table's value.
    for (const auto& [name, data] : game) zip.add(name, data);
    return zip;
}

zip_builder synthetic_set::io_zip() const {
    zip_builder zip;
    for (const auto& [name, data] : io) zip.add(name, data);
    return zip;
}

void synthetic_set::write(const std::string& folder, const romset::definition& def) const {
    std::filesystem::create_directories(folder);
    game_zip().write(folder + "/" + def.zip);
    io_zip().write(folder + "/" + romset::io_archive(def));
}

const std::vector<uint8_t>& synthetic_set::member(const std::string& name) const {
    // Static, so that the reference returned for an unknown name stays valid. A name in both lists
    // gives the game's image.
    static const std::vector<uint8_t> none;
    for (const auto* list : {&game, &io})
        for (const auto& [n, data] : *list)
            if (n == name) return data;
    return none;
}

synthetic_set make_synthetic_set(const romset::definition& def,
                                 const std::function<std::size_t(const romset::file&)>& size_of) {
    synthetic_set set;
    uint32_t seed = 1;
    auto add = [&](auto& list, const romset::file& row) {
        const std::size_t size = size_of ? size_of(row) : 64;
        // Every row takes the next seed, so images of equal size still differ in their pattern.
        list.emplace_back(row.name, forged_image(size, row.crc, seed++));
    };
    for (const romset::file& row : romset::common_board_files) add(set.game, row);
    for (uint64_t i = 0; i < def.file_count; ++i) add(set.game, def.files[i]);
    auto add_bios = [&](const romset::extra_file& bios) {
        // A BIOS has no table row, so one is made from its name and CRC; size_of sees zeros and a
        // null in the other fields.
        add(set.io, romset::file{bios.name, bios.crc, 0, 0, 0, nullptr});
    };
    if (def.needs_io_bios) add_bios(romset::io_bios);
    if (def.needs_io2_bios) add_bios(romset::io2_bios);
    return set;
}

} // namespace test_support
