/*
 * Finds a zip's end record, walks the central directory it points to, and turns each record into
 * an entry beside the raw bytes. Extraction later goes from an entry to its local header, then to
 * the data, which is copied or inflated and checked against the CRC. Entries hold offsets rather
 * than pointers, so an archive can be moved, but an entry is only meaningful with the archive it
 * came from.
 */
#include "startup/zip_reader.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// Fields are little-endian: 0x04034b50 lies in the file as the bytes 50 4b 03 04.
constexpr uint32_t end_signature = 0x06054b50;
constexpr uint32_t central_signature = 0x02014b50;
constexpr uint32_t local_signature = 0x04034b50;
// Sizes of the fixed parts only; names, extra fields and comments follow them.
constexpr uint64_t end_size = 22;
constexpr uint64_t central_size = 46;
constexpr uint64_t local_size = 30;
constexpr uint64_t max_comment = 65535;

// Neither reader checks bounds, so callers must first show that the field lies inside the file.
uint16_t le16(const std::vector<uint8_t>& b, uint64_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& b, uint64_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// True when [at, at + length) lies inside the file; 64-bit sums of 32-bit
// fields can't wrap.
bool inside(const std::vector<uint8_t>& b, uint64_t at, uint64_t length) {
    // Subtracting after the first test can't go below zero.
    return at <= b.size() && length <= b.size() - at;
}

} // namespace

std::optional<zip_archive> zip_archive_parse(std::vector<uint8_t> bytes) {
    const uint64_t size = bytes.size();
    if (size < end_size || size > zip_max_archive) return std::nullopt;

    // The end record sits in the last 22 + 65,535 bytes, behind the comment.
    const uint64_t lowest = size > end_size + max_comment ? size - end_size - max_comment : 0;
    uint64_t end = size - end_size;
    for (;; --end) {
        if (le32(bytes, end) == end_signature) break;
        // Tested after the signature, so the lowest position is tried too and end never drops
        // below zero.
        if (end == lowest) return std::nullopt;
    }
    zip_archive archive;
    const uint16_t count = le16(bytes, end + 10);
    uint64_t at = le32(bytes, end + 16);
    archive.entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // The whole fixed part must be inside before its fields are read.
        if (!inside(bytes, at, central_size) || le32(bytes, at) != central_signature) return std::nullopt;
        const uint16_t name_length = le16(bytes, at + 28);
        if (!inside(bytes, at + central_size, name_length)) return std::nullopt;
        zip_entry e;
        e.method = le16(bytes, at + 10);
        e.crc = le32(bytes, at + 16);
        e.compressed_size = le32(bytes, at + 20);
        e.uncompressed_size = le32(bytes, at + 24);
        e.local_offset = le32(bytes, at + 42);
        const char* name = reinterpret_cast<const char*>(bytes.data() + at + central_size);
        std::string full(name, name_length);
        const std::size_t slash = full.rfind('/');
        // "set/a.bin" becomes "a.bin"; a folder entry such as "set/" gets an empty name.
        e.name = slash == std::string::npos ? std::move(full) : full.substr(slash + 1);
        archive.entries.push_back(std::move(e));
        // The extra and comment lengths aren't checked here; if they lead outside, the next
        // record's check fails.
        at += central_size + name_length + le16(bytes, at + 30) + le16(bytes, at + 32);
    }
    // Moved last, because the loop reads from bytes.
    archive.bytes = std::move(bytes);
    return archive;
}

std::optional<zip_archive> zip_archive_open(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    // The size is limited before it decides an allocation.
    if (ec || size < end_size || size > zip_max_archive) return std::nullopt;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::vector<uint8_t> bytes(size);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || got != bytes.size()) return std::nullopt;
    return zip_archive_parse(std::move(bytes));
}

bool zip_extract_into(const zip_archive& archive, const zip_entry& entry, uint8_t* out, uint64_t out_size) {
    const std::vector<uint8_t>& b = archive.bytes;
    const uint64_t local = entry.local_offset;
    if (!inside(b, local, local_size) || le32(b, local) != local_signature) return false;
    // The local header has its own name and extra lengths, which may differ from the central ones,
    // so the data start must come from here. The sizes still come from the central directory.
    const uint64_t data = local + local_size + le16(b, local + 26) + le16(b, local + 28);
    if (!inside(b, data, entry.compressed_size)) return false;
    if (!zip_size_plausible(entry) || out_size != entry.uncompressed_size) return false;
    if (entry.method == 0 && entry.compressed_size != entry.uncompressed_size) return false;
    if (entry.method != 0 && entry.method != 8) return false;

    if (entry.method == 8) {
        z_stream z{};
        // Negative window bits select raw deflate, as zip members carry no zlib header.
        if (inflateInit2(&z, -15) != Z_OK) return false;
        uint8_t none = 0;
        z.next_in = const_cast<Bytef*>(b.data() + data);
        z.avail_in = entry.compressed_size;
        // An empty member still has a stream to decode, and inflate rejects a null output pointer
        // even with no room asked for.
        z.next_out = out_size == 0 ? &none : out;
        z.avail_out = static_cast<uInt>(out_size);
        const int result = inflate(&z, Z_FINISH);
        const uLong produced = z.total_out;
        inflateEnd(&z);
        // Z_FINISH needs the whole stream to end within the buffer, so a longer one fails here;
        // the count catches a shorter one.
        if (result != Z_STREAM_END || produced != out_size) return false;
    } else if (out_size != 0) {
        std::memcpy(out, b.data() + data, out_size);
    }
    // For an empty member this gives 0, so its stated CRC must be 0 too.
    const uLong crc = crc32(crc32(0, nullptr, 0), out_size == 0 ? nullptr : out, static_cast<uInt>(out_size));
    return crc == entry.crc;
}

bool zip_size_plausible(const zip_entry& entry) {
    if (entry.uncompressed_size > zip_max_member) return false;
    // Deflate never expands data more than about 1032 to 1: a size beyond
    // that can't come out of the stream.
    return entry.method != 8 || entry.uncompressed_size <= uint64_t(entry.compressed_size) * 1032 + 1024;
}

std::optional<std::vector<uint8_t>> zip_extract(const zip_archive& archive, const zip_entry& entry) {
    // zip_extract_into checks this again, but only after the buffer would have been allocated.
    if (!zip_size_plausible(entry)) return std::nullopt;
    std::vector<uint8_t> out(entry.uncompressed_size);
    if (!zip_extract_into(archive, entry, out.data(), out.size())) return std::nullopt;
    return out;
}

// The result points into archives, so it lasts only while that list and its entries stay
// unchanged. The name must not be null.
std::optional<zip_member> zip_find_member(const std::vector<zip_archive>& archives, const char* name,
                                          const char* alt_name, uint32_t crc) {
    for (const zip_archive& a : archives)
        for (const zip_entry& e : a.entries)
            if (e.crc == crc && (e.name == name || (alt_name && e.name == alt_name))) return zip_member{&a, &e};
    // A separate pass, so that a name match in a later archive wins over a CRC-only match in an
    // earlier one.
    for (const zip_archive& a : archives)
        for (const zip_entry& e : a.entries)
            if (e.crc == crc) return zip_member{&a, &e};
    return std::nullopt;
}
