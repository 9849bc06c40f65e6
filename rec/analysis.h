#pragma once
// Program analysis: divides the V60 program of an image into functions for
// the native build. From the code map's entries, the reset entry and the
// addresses seen executing, it decodes every reachable instruction,
// classifies it, follows fall-through, branch and call targets and the code
// map's indirect edges, and groups what each entry reaches without calling
// into one function. It reads only the image, never a running machine.
#include "rec/code_map.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace rec {

enum class insn_kind : uint8_t { normal, branch, jump, call, ret, bad };

// "normal", "branch", "jump", "call", "ret", "bad".
const char* kind_name(insn_kind k);

struct instruction {
    uint32_t address = 0;
    uint32_t length = 0;
    uint8_t opcode = 0;
    insn_kind kind = insn_kind::normal;
    std::string text;                   // only when the caller asked for text
    std::vector<uint32_t> targets;      // direct target from the instruction itself (at most one)
    std::vector<uint32_t> edge_targets; // the code map's targets (branch and jump sites only)
};

struct function {
    uint32_t entry = 0;
    std::vector<uint32_t> members; // the entry, then the others ascending
};

struct program {
    std::map<uint32_t, instruction> instructions;
    std::vector<function> functions; // ascending entries
    std::map<uint32_t, std::set<uint32_t>> edges; // the code map's edges after pruning
    std::vector<code_range> ram;                  // carried through
};

// The image holds the byte at V60 address a at [a & 0xFFFFFF], so it must
// span the whole 16 MiB space; a smaller one is refused (false, with a
// message). `ranges` limits which addresses are decoded; empty means the
// ROM windows 000000-0FFFFF, 200000-2FFFFF and F80000-FFFFFF.
constexpr size_t IMAGE_SIZE = size_t(1) << 24;
bool analyse(const std::vector<uint8_t>& image, const hints& map, bool keep_text,
             const std::vector<code_range>& ranges, program& result);

} // namespace rec
