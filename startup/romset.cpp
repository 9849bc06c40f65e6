/*
 * Keeps a registry of game set definitions and turns a set's zip archives into the ROM images a
 * board starts from. Registration objects put definitions into the registry, and the lookups read
 * it from there. load() opens the listed zips, sizes and fills the regions, places the common
 * board rows and then the set's own, and only then moves the regions to their board slots and adds
 * the extra file and the I/O BIOS. A stage that fails sets a message and returns early, so the
 * regions in the result count only when ok is true.
 */
#include "startup/romset.h"

#include "platform/platform.h"
#include "startup/zip_reader.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace romset {

namespace {

// The board region each set region becomes (-1: not handed on).
constexpr int region_target[region_count] = {
    rom_regions::maincpu, rom_regions::copro_tables, rom_regions::copro_data, -1, -1,
    rom_regions::sndcpu,  rom_regions::pcm1,         rom_regions::pcm2,       rom_regions::polygons,
    rom_regions::tgp_program, rom_regions::mpegcpu,  rom_regions::mpeg};

// A function-local static is built on first use, so registrations in other translation units can
// run before main in whatever order their static initialisation takes.
std::vector<const definition*>& romset_registry() {
    static std::vector<const definition*> registry;
    return registry;
}

// Copies a member into its region by the row's mode; nothing is written at or
// past the region's end.
void place(std::vector<uint8_t>& dst, const std::vector<uint8_t>& src, uint64_t offset, uint32_t mode) {
    // The sums below are 64-bit while a row's offset is a 32-bit field, so offset plus index can't
    // wrap round and slip under the size check.
    const uint64_t size = dst.size(), n = src.size();
    switch (mode) {
    case mode_bytes:
        for (uint64_t k = 0; k < n && offset + k < size; ++k) dst[offset + k] = src[k];
        break;
    // At offset 1, source bytes 0, 1, 2 land at 1, 3, 5; a partner at offset 0 fills the gaps.
    case mode_even_bytes:
        for (uint64_t k = 0; k < n && offset + 2 * k < size; ++k) dst[offset + 2 * k] = src[k];
        break;
    // At offset 2, source bytes 0-1 land at 2-3 and bytes 2-3 at 6-7, so rows at offsets 0 and 2
    // together fill 32-bit words. An odd last byte is dropped.
    case mode_word_pairs:
        for (uint64_t j = 0; 2 * j + 1 < n && offset + 4 * j + 1 < size; ++j) {
            dst[offset + 4 * j] = src[2 * j];
            dst[offset + 4 * j + 1] = src[2 * j + 1];
        }
        break;
    // Source bytes 12 34 are stored as 34 12; an odd last byte is dropped here too.
    case mode_swapped:
        for (uint64_t j = 0; 2 * j + 1 < n && offset + 2 * j + 1 < size; ++j) {
            dst[offset + 2 * j + 1] = src[2 * j];
            dst[offset + 2 * j] = src[2 * j + 1];
        }
        break;
    case mode_fourth_bytes:
        for (uint64_t k = 0; k < n && offset + 4 * k < size; ++k) dst[offset + 4 * k] = src[k];
        break;
    default:
        break;  // unknown modes are checked but place nothing
    }
}

// Serves the error text alone: it tells a member present under its name but with another CRC from
// one that is absent.
bool has_entry_named(const std::vector<zip_archive>& archives, const char* name) {
    for (const zip_archive& a : archives)
        for (const zip_entry& e : a.entries)
            if (e.name == name) return true;
    return false;
}

// Finds and extracts a member by name and CRC-32, else by CRC-32 alone.
std::optional<std::vector<uint8_t>> extract_member(const std::vector<zip_archive>& archives, const char* name,
                                                   uint32_t crc) {
    const auto member = zip_find_member(archives, name, nullptr, crc);
    if (!member) return std::nullopt;
    return zip_extract(*member->archive, *member->entry);
}

} // namespace

// The definition's address is stored, so it must outlive the registry's use. find() returns the
// first match, so a second set of the same name could never be reached; that is why a duplicate
// aborts.
registration::registration(const definition& def) {
    for (const definition* known : romset_registry()) {
        if (known->name == def.name) {
            std::fprintf(stderr, "romset \"%.*s\" registered twice\n", int(def.name.size()), def.name.data());
            std::abort();
        }
    }
    romset_registry().push_back(&def);
}

const definition* find(std::string_view name) {
    for (const definition* d : romset_registry())
        if (d->name == name) return d;
    return nullptr;
}

// The caller gets its own copy of the list, but the pointers still lead to the registered
// definitions.
std::vector<const definition*> registered() { return romset_registry(); }

const char* io_archive(const definition& def) { return def.needs_io2_bios ? "model1io2.zip" : "model1io.zip"; }

// Compares CRCs and not names, so a renamed member still identifies the set. An unreadable zip
// simply counts as no match.
bool is_game_set(const definition& def, const std::string& zip_path) {
    const auto archive = zip_archive_open(zip_path);
    if (!archive) return false;
    for (const zip_entry& e : archive->entries)
        if (e.crc == def.identifying_crc) return true;
    return false;
}

load_result load(const definition& def, const std::vector<std::string>& zip_paths) {
    load_result result;
    std::vector<zip_archive> archives;
    // All the archives are opened before any member is looked up, and one unreadable zip ends the
    // load.
    archives.reserve(zip_paths.size());
    for (const std::string& path : zip_paths) {
        auto archive = zip_archive_open(path);
        if (!archive) {
            result.message = "Couldn't read " + path + " as a zip file.";
            return result;
        }
        archives.push_back(std::move(*archive));
    }

    std::array<std::vector<uint8_t>, region_count> regions;
    for (int r = 0; r < region_count; ++r) {
        // The order matters: reserve() allocates without writing, the advice is given on that
        // fresh memory, and assign() then fills it without reallocating because the capacity is
        // already there.
        regions[r].reserve(def.regions[r].size);
        platform::advise_large_buffer(regions[r].data(), def.regions[r].size);
        regions[r].assign(def.regions[r].size, def.regions[r].fill);
    }

    std::vector<std::string> missing;
    std::vector<uint8_t> scratch;
    // Returns false only for a damaged member, which ends the load at once. A missing one is noted
    // and true is returned, so that the final message can list everything absent.
    auto place_row = [&](const file& row) -> bool {
        const auto member = zip_find_member(archives, row.name, row.alt_name, row.crc);
        if (!member) {
            missing.push_back(std::string(row.name) + (has_entry_named(archives, row.name) ? " (a different version)" : ""));
            return true;
        }
        const zip_entry& entry = *member->entry;
        // The test below compares the offset with the region size before subtracting, so the
        // unsigned difference can't wrap. In a region of 0x100 bytes with offset 0xC0, a 0x40-byte
        // member goes in place, while one of 0x41 goes through the buffer and place() drops its
        // last byte.
        const uint64_t size = entry.uncompressed_size;
        // A member that lands whole and in order inflates straight into its
        // region; any other goes through one reused buffer and is placed.
        const bool in_place = row.region < region_count && row.mode == mode_bytes &&
                              row.offset <= regions[row.region].size() &&
                              size <= regions[row.region].size() - row.offset;
        bool intact;
        if (in_place) {
            intact = zip_extract_into(*member->archive, entry, regions[row.region].data() + row.offset, size);
        } else {
            // An implausible size gets an empty buffer instead of an allocation of the claimed
            // length; the size comparison after the extraction then reports the member as damaged.
            scratch.resize(zip_size_plausible(entry) ? size : 0);
            intact = zip_extract_into(*member->archive, entry, scratch.data(), scratch.size()) &&
                     scratch.size() == size;
            // A row whose region is out of range is still extracted and checked, but its bytes go
            // nowhere.
            if (intact && row.region < region_count) place(regions[row.region], scratch, row.offset, row.mode);
        }
        if (!intact) {
            result.message = std::string("The zip's copy of ") + row.name + " is damaged.";
            return false;
        }
        return true;
    };
    // Later rows overwrite earlier ones where they overlap, so the set's own rows win over the
    // common ones.
    for (const file& row : common_board_files)
        if (!place_row(row)) return result;
    for (uint64_t i = 0; i < def.file_count; ++i)
        if (!place_row(def.files[i])) return result;

    // At most four names are listed: with six missing, the text ends in "and 2 more".
    if (!missing.empty()) {
        std::string list;
        for (std::size_t i = 0; i < missing.size() && i < 4; ++i) list += (i ? ", " : "") + missing[i];
        if (missing.size() > 4) list += " and " + std::to_string(missing.size() - 4) + " more";
        result.message = std::string("This isn't a complete ") + def.title + " set (arcade set \"" + def.set_name +
                         "\"). Missing: " + list + ".";
        return result;
    }

    for (int r = 0; r < region_count; ++r) {
        // Regions 3 and 4 map to -1, so the common rows placed there are checked for presence and
        // damage but their bytes stay behind.
        const int target = region_target[r];
        if (target < 0 || (target == rom_regions::tgp_program && regions[r].empty())) continue;
        result.regions.images[target] = std::move(regions[r]);
    }
    result.regions.game_id = def.name;
    result.regions.playback_machine = false;
    result.tgp_program_found = !result.regions.images[rom_regions::tgp_program].empty();

    // The extra file replaces the whole TGP program image, including one moved over from the set's
    // regions. Missing and damaged share one message.
    if (def.extra_file) {
        auto bytes = extract_member(archives, def.extra_file->name, def.extra_file->crc);
        if (!bytes) {
            result.message = def.extra_file->message;
            return result;
        }
        result.regions.images[rom_regions::tgp_program] = std::move(*bytes);
        result.tgp_program_found = true;
    }
    // Each tuple carries a pointer to its flag in the result, so one loop body serves both boards.
    for (const auto& [needed, bios, target, found] :
         {std::tuple{def.needs_io_bios, &io_bios, rom_regions::ioboard, &result.io_bios_found},
          std::tuple{def.needs_io2_bios, &io2_bios, rom_regions::ioboard2, &result.io2_bios_found}}) {
        if (!needed) continue;
        auto bytes = extract_member(archives, bios->name, bios->crc);
        if (!bytes) {
            result.message = bios->message;
            return result;
        }
        result.regions.images[target] = std::move(*bytes);
        *found = true;
    }
    result.ok = true;
    return result;
}

} // namespace romset
