#pragma once
// Synthetic ROM sets for tests and benchmarks: zip archives built in memory
// (stored or deflated members, folders, comments) and member images whose
// CRC-32 is forged to any wanted value, so a set's table can be satisfied
// without any real ROM image.
#include "startup/romset.h"
#include "tests/support/binary_file.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

uint32_t crc32_of(const std::vector<uint8_t>& data);

// Overwrites the last four bytes (data must hold at least four) so that the
// CRC-32 of the whole becomes `crc`. CRC-32 is affine in the data bits, so the
// four bytes follow from a 32x32 linear system.
void forge_crc(std::vector<uint8_t>& data, uint32_t crc);

// `size` (at least 4) bytes of a pattern seeded by `seed`, forged to `crc`.
std::vector<uint8_t> forged_image(std::size_t size, uint32_t crc, uint32_t seed);

class zip_builder {
public:
    // A member; `name` may include folders ("sub/a.bin"). `crc` replaces the
    // true CRC-32 in both headers when given (a damaged member).
    zip_builder& add(const std::string& name, std::vector<uint8_t> data, bool deflate = true);
    zip_builder& add_with_crc(const std::string& name, std::vector<uint8_t> data, bool deflate, uint32_t crc);
    // A folder entry ("sub/").
    zip_builder& add_folder(const std::string& name);
    zip_builder& comment(std::string text);
    std::vector<uint8_t> bytes() const;
    void write(const std::string& path) const;

private:
    struct member {
        std::string name;
        std::vector<uint8_t> data;
        bool deflate;
        uint32_t crc;
    };
    std::vector<member> m_members;
    std::string m_comment;
};

// A complete synthetic set for `def`: the game's members (the common board
// rows and the set's own rows) and the I/O board archive's BIOS member(s).
struct synthetic_set {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> game;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> io;
    // Builds the game's zip (deflated) with any member left out or replaced
    // through the maker's own edits of `game`.
    zip_builder game_zip() const;
    zip_builder io_zip() const;
    // Writes both archives under the set's names into `folder` (made when missing).
    void write(const std::string& folder, const romset::definition& def) const;
    // The member image of a row by name (empty when absent).
    const std::vector<uint8_t>& member(const std::string& name) const;
};

// Every member `size_of(row)` bytes (at least 4); by default 64.
synthetic_set make_synthetic_set(const romset::definition& def,
                                 const std::function<std::size_t(const romset::file&)>& size_of = {});

} // namespace test_support
