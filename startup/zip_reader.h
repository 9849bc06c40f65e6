#pragma once
// A small reader for zip archives (ROM sets): the whole file is read into
// memory once, its central directory listed, and members are inflated from
// that copy. The file is outside input: every offset and size is checked
// against the file before use, and nothing from a member's name ever becomes
// a path.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct zip_entry {
    std::string name;  // after the last "/": members are found by file name only
    uint32_t crc = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_offset = 0;
    uint16_t method = 0;
};

struct zip_archive {
    std::vector<uint8_t> bytes;
    std::vector<zip_entry> entries;  // central-directory order
};

inline constexpr uint64_t zip_max_archive = 256ull << 20;
inline constexpr uint64_t zip_max_member = 64ull << 20;

// Reads and lists an archive; none when the file can't be read or isn't a
// readable zip (size outside 22 bytes..256 MiB, short read, no end record,
// broken directory).
std::optional<zip_archive> zip_archive_open(const std::string& path);

// The same for bytes already in memory.
std::optional<zip_archive> zip_archive_parse(std::vector<uint8_t> bytes);

// The member's bytes, checked against its CRC-32; none when the member is
// damaged (header outside the file, unknown method, size over 64 MiB, inflate
// error or CRC mismatch).
std::optional<std::vector<uint8_t>> zip_extract(const zip_archive& archive, const zip_entry& entry);

// Whether a member's stated size is one it can have: at most 64 MiB, and
// within what its compressed bytes can inflate to. Checked before a buffer is
// made from it.
bool zip_size_plausible(const zip_entry& entry);

// The same into `out`, which must hold exactly the member's uncompressed size
// (checked; a short or long buffer is a failure). False on any failure, with
// `out` then holding whatever came out before it.
bool zip_extract_into(const zip_archive& archive, const zip_entry& entry, uint8_t* out, uint64_t out_size);

struct zip_member {
    const zip_archive* archive;
    const zip_entry* entry;
};

// The first entry over `archives` (in list and directory order) with `crc`
// and the name `name` or `alt_name` (may be null); failing that the first with
// `crc` under any name.
std::optional<zip_member> zip_find_member(const std::vector<zip_archive>& archives, const char* name,
                                          const char* alt_name, uint32_t crc);
