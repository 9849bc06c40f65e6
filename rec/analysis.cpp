/*
 * Recovers the instructions and functions of a program image by following control flow from known
 * entry addresses. analyse checks the image size and hands over to analyser::run, which walks the
 * code, prunes the supplied edges, walks again and then groups the result into functions. The
 * steps share the instruction map, the entry set and the edge map: walk fills the first and adds
 * call targets to the second, and prune needs the decoded kinds and lengths. Grouping comes last
 * because it only reads what the walks decoded.
 */
#include "rec/analysis.h"

#include "rec/disasm.h"

#include <charconv>
#include <cstdio>
#include <deque>
#include <regex>
#include <sstream>

namespace rec {

// Indexed by the enum's value, so the names must stay in the order of insn_kind's enumerators.
const char* kind_name(insn_kind k) {
    static constexpr const char* NAMES[] = {"normal", "branch", "jump", "call", "ret", "bad"};
    return NAMES[size_t(k)];
}

namespace {

constexpr uint32_t RESET_ENTRY = 0xFFFFF0;
// Addresses wrap at 24 bits: 0x1000002 becomes 0x000002.
constexpr uint32_t ADDRESS_MASK = 0xFFFFFF;

// The disassembler prints a direct target as bare hexadecimal, with "[PC]"
// when it is PC-relative; every indirect form carries a register, a bracket,
// "#", "!" or "@". Compiled once for the process.
const std::regex& jump_target_pattern() {
    // The whole text must match, and group 1 holds the digits: "jmp F81234[PC]" yields F81234,
    // while an operand in brackets doesn't match.
    static const std::regex r(R"(^\w+\s+([0-9A-F]+)(\[PC\])?$)");
    return r;
}
const std::regex& call_target_pattern() {
    // This form has a second operand, so the target is what stands before the comma.
    static const std::regex r(R"(^call\s+([0-9A-F]+)(\[PC\])?,.*$)");
    return r;
}

// Gives one target or none, ready to be assigned to instruction::targets. An indirect operand, or
// a number too large for 32 bits, gives none.
std::vector<uint32_t> printed_target(const std::string& text, const std::regex& pattern) {
    std::smatch m;
    if (!std::regex_match(text, m, pattern)) return {};
    uint32_t t = 0;
    const std::string digits = m[1].str();
    if (std::from_chars(digits.data(), digits.data() + digits.size(), t, 16).ec != std::errc()) return {};
    return {t & ADDRESS_MASK};
}

// Good for one run, since run() moves the results out of the members.
class analyser {
public:
    // The image and ranges are held by reference and must outlive the object, while entries and
    // edges are copied because the analysis changes them. m_bytes captures this, so a copy of the
    // object would still read through the original.
    analyser(const std::vector<uint8_t>& image, const hints& map, bool keep_text,
             const std::vector<code_range>& ranges)
        : m_image(image), m_keep_text(keep_text), m_ranges(ranges), m_ram(map.ram), m_entries(map.entries),
          m_edges(map.edges), m_bytes([this](uint32_t a) { return m_image[a & ADDRESS_MASK]; }) {
        m_entries.insert(RESET_ENTRY);
    }

    program run(const std::set<uint32_t>& pcs) {
        walk(pcs);
        prune();
        // Without this the second walk would stop at once on addresses already decoded, and code
        // reached only through pruned edges would remain.
        m_instructions.clear();
        walk(pcs); // the entry set now also holds the call targets of the first walk
        form_functions();
        // Only branches and jumps carry their edges on the instruction; those of other sites stay
        // in the returned edge map alone.
        for (const auto& [site, targets] : m_edges) {
            auto it = m_instructions.find(site);
            if (it != m_instructions.end() &&
                (it->second.kind == insn_kind::branch || it->second.kind == insn_kind::jump))
                it->second.edge_targets.assign(targets.begin(), targets.end());
        }
        return {std::move(m_instructions), std::move(m_functions), std::move(m_edges), std::move(m_ram)};
    }

private:
    // An empty range list means the built-in windows, not "nothing". Given ranges exclude their
    // end. The address isn't masked, so under the built-in windows a run past 0xFFFFFF stops at
    // 0x1000000.
    bool accepted(uint32_t u) const {
        if (m_ranges.empty())
            return u <= 0xFFFFF || (u >= 0x200000 && u <= 0x2FFFFF) || (u >= 0xF80000 && u <= 0xFFFFFF);
        for (const code_range& r : m_ranges)
            if (r.start <= u && u < r.end) return true;
        return false;
    }

    instruction decode(uint32_t u) const {
        instruction in;
        in.address = u;
        in.opcode = m_image[u & ADDRESS_MASK];
        const v60dis::decoded d = v60dis::disassemble(u, m_bytes);
        in.length = d.length();
        if (m_keep_text) in.text = d.text;
        // A bad instruction stays in the map, so the address isn't decoded twice, but walks and
        // functions stop there.
        if (in.length == 0 || d.text.starts_with('$') || d.text.find("ERR") != std::string::npos) {
            in.kind = insn_kind::bad;
            return in;
        }
        auto at = [&](uint32_t a) { return m_image[a & ADDRESS_MASK]; };
        // Little-endian and sign-extended: the bytes FE FF give -2.
        auto s16 = [&](uint32_t a) { return int16_t(at(a) | at(a + 1) << 8); };
        // Displacements count from the instruction's own address, not from the next one: -2 at
        // 0x1000 leads to 0x0FFE.
        auto target = [&](int32_t displacement) {
            in.targets.push_back((u + uint32_t(displacement)) & ADDRESS_MASK);
        };
        const uint8_t op = in.opcode;
        if (op >= 0x60 && op <= 0x7F) {
            // 0x60 to 0x6F carry an 8-bit displacement, 0x70 to 0x7F a 16-bit one. 0x6A and 0x7A
            // become jumps, so no path continues behind them.
            target(op < 0x70 ? int8_t(at(u + 1)) : s16(u + 1));
            in.kind = (op & 0xF) == 0xA ? insn_kind::jump : insn_kind::branch;
        } else if (op == 0xC6 || op == 0xC7) {
            // Here the displacement starts at the third byte, not the second.
            target(s16(u + 2));
            in.kind = insn_kind::branch;
        } else if (op == 0x48) {
            target(s16(u + 1));
            in.kind = insn_kind::call;
        } else if (op == 0xD6 || op == 0xD7) {
            in.kind = insn_kind::jump;
            // An indirect jump gets no target here; only a supplied edge can carry the walk on
            // from it.
            in.targets = printed_target(d.text, jump_target_pattern());
        } else if (op == 0xE8 || op == 0xE9) {
            in.kind = insn_kind::call;
            in.targets = printed_target(d.text, jump_target_pattern());
        } else if (op == 0xCA || op == 0xE2 || op == 0xE3 || op == 0xEA || op == 0xEB || op == 0xFA || op == 0xFB) {
            in.kind = insn_kind::ret;
        } else if (op == 0xC9 || op == 0xF8 || op == 0xF9) {
            // No target is recorded, but as a call it still continues with the next instruction.
            in.kind = insn_kind::call;
        } else if (op == 0x49) {
            in.kind = insn_kind::call;
            in.targets = printed_target(d.text, call_target_pattern());
        }
        return in;
    }

    void walk(const std::set<uint32_t>& pcs) {
        std::deque<uint32_t> work(m_entries.begin(), m_entries.end());
        // These addresses are walked but not added to m_entries, so they form no function of their
        // own unless they are also an entry or a call target.
        work.insert(work.end(), pcs.begin(), pcs.end());
        while (!work.empty()) {
            uint32_t u = work.front();
            work.pop_front();
            // Stops on reaching decoded code, which also ends loops in the program.
            while (accepted(u) && !m_instructions.count(u)) {
                // The reference stays valid while the map grows, because std::map doesn't move its
                // nodes.
                const instruction& in = m_instructions.emplace(u, decode(u)).first->second;
                if (in.kind == insn_kind::bad) break;
                auto follow = [&](uint32_t t) {
                    // Call targets become entries and so heads of functions; branch and jump
                    // targets are only walked.
                    if (in.kind == insn_kind::call) m_entries.insert(t);
                    work.push_back(t);
                };
                for (uint32_t t : in.targets) follow(t);
                if (auto e = m_edges.find(u); e != m_edges.end())
                    for (uint32_t t : e->second) follow(t);
                if (in.kind == insn_kind::jump || in.kind == insn_kind::ret) break;
                u += in.length;
            }
        }
    }

    // Edges that lead nowhere new are dropped: undecoded sites, sites on
    // ordinary instructions, and targets that are just the fall-through.
    void prune() {
        for (auto it = m_edges.begin(); it != m_edges.end();) {
            const auto in = m_instructions.find(it->first);
            bool keep = in != m_instructions.end();
            if (keep) {
                // For a site at 0x100 of length 3, the target 0x103 is dropped, as the walk gets
                // there anyway.
                it->second.erase(it->first + in->second.length);
                keep = in->second.kind != insn_kind::normal && !it->second.empty();
            }
            it = keep ? std::next(it) : m_edges.erase(it);
        }
    }

    void form_functions() {
        for (uint32_t e : m_entries) {
            const auto head = m_instructions.find(e);
            // An entry outside the accepted ranges, or one that didn't decode, yields no function.
            if (head == m_instructions.end() || head->second.kind == insn_kind::bad) continue;
            // Fresh for each entry, so code reached from two entries is a member of both
            // functions.
            std::set<uint32_t> visited;
            std::deque<uint32_t> queue{e};
            while (!queue.empty()) {
                uint32_t u = queue.front();
                queue.pop_front();
                while (!visited.count(u)) {
                    const auto it = m_instructions.find(u);
                    if (it == m_instructions.end() || it->second.kind == insn_kind::bad) break;
                    visited.insert(u);
                    const instruction& in = it->second;
                    if (in.kind == insn_kind::branch || in.kind == insn_kind::jump) {
                        queue.insert(queue.end(), in.targets.begin(), in.targets.end());
                        if (auto edge = m_edges.find(u); edge != m_edges.end())
                            queue.insert(queue.end(), edge->second.begin(), edge->second.end());
                    }
                    if (in.kind == insn_kind::jump || in.kind == insn_kind::ret) break;
                    u += in.length; // a call falls through; its callee is its own function
                }
            }
            // The entry comes first and the rest follow in ascending order, even those below it:
            // entry 0x200 with 0x1F0 and 0x204 gives 0x200, 0x1F0, 0x204.
            function f{e, {e}};
            for (uint32_t a : visited)
                if (a != e) f.members.push_back(a);
            m_functions.push_back(std::move(f));
        }
    }

    const std::vector<uint8_t>& m_image;
    bool m_keep_text;
    const std::vector<code_range>& m_ranges;
    std::map<uint32_t, instruction> m_instructions;
    std::vector<function> m_functions;
    std::vector<code_range> m_ram;
    std::set<uint32_t> m_entries;
    std::map<uint32_t, std::set<uint32_t>> m_edges;
    util::disasm_interface::data_buffer m_bytes;
};

} // namespace

// On failure the result is left untouched. The size is checked once here because the reads in
// analyser have no bounds check of their own.
bool analyse(const std::vector<uint8_t>& image, const hints& map, bool keep_text,
             const std::vector<code_range>& ranges, program& result) {
    // Every read indexes the image by a 24-bit address.
    if (image.size() < IMAGE_SIZE) {
        std::fprintf(stderr, "rec: the program image holds %zu bytes; the analysis needs 16 MiB\n", image.size());
        return false;
    }
    result = analyser(image, map, keep_text, ranges).run(map.pcs);
    return true;
}

} // namespace rec
