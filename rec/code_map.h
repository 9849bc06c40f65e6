#pragma once
// The code map: where the game's V60 functions start, where its indirect
// jumps and calls lead, which addresses were seen executing and which RAM
// areas hold code. Addresses only, nothing of the ROM's contents. The host
// reads one into `rec::hints` and hands it to every build.
//
// File format, one item a line (hexadecimal with or without "0x"; anything
// else, "#" comments included, is skipped):
//   entry <address>            a function entry
//   irq <level> <address>      an interrupt handler (the level is not used)
//   edge <site> <target>       an indirect jump or call at site leads to target
//   pc <address> <count>       seen executing (count in decimal, not used)
//   ram <start> <end>          RAM [start, end) holds code; a bad range ends
//                              the reading with an error
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace rec {

struct code_range {
    uint32_t start = 0;
    uint32_t end = 0; // exclusive
    bool operator==(const code_range&) const = default;
};

struct program;

struct hints {
    std::set<uint32_t> entries;
    std::map<uint32_t, std::set<uint32_t>> edges; // site -> targets
    std::set<uint32_t> pcs;
    std::vector<code_range> ram; // file order, no duplicate pairs

    // Adds the file's contents (nothing is cleared first). False when the file
    // can't be opened, or at the first invalid "ram" line (after a message on
    // the error stream); what was read before that line stays.
    bool read(const std::string& path);
    // The same for an open file; `name` is what the message calls it.
    bool read(std::FILE* file, const std::string& name);
};

// A code map of an analysis result: entries, RAM ranges, then edges.
// Nothing is written when the file can't be created.
void write_map(const program& result, const char* path);
// The analysis result as text: each function ("F entry") with its member
// instructions ("I address length kind targets ; text").
void write_listing(const program& result, const char* path);

} // namespace rec
