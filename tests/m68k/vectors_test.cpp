// Runs every recorded single-instruction test of the 68000 (one file per
// instruction form) and checks the final registers, SR, memory and the
// instruction's total cycle count.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/m68k/m68k.h"
#include "tests/m68k/test_bus.h"
#include "tests/support/shared_data.h"

namespace {

constexpr uint32_t kFileMagic = 0x1A3F5D71;
constexpr uint32_t kTestMagic = 0xABC12367;
constexpr uint32_t kNameMagic = 0x89ABCDEF;
constexpr uint32_t kStateMagic = 0x01234567;
constexpr uint32_t kTransactionsMagic = 0x456789AB;

struct CpuState {
    uint32_t reg[19];  // D0-D7, A0-A6, USP, SSP, SR, PC
    // Address and 16-bit word pairs, in the order recorded.
    std::vector<std::pair<uint32_t, uint16_t>> ram;
};

struct VectorCase {
    std::string name;
    CpuState before, after;
    uint32_t cycles = 0;
    // Set while reading when the bus transactions include one of kind 4 or 5; decides which group
    // of counters the case adds to.
    bool address_error = false;
};

// Little-endian reader that refuses to run past the buffer.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t u32() {
        need(4);
        // The top byte is made unsigned before the shift, so a value of 0x80 or more does not land
        // in the sign bit of an int.
        uint32_t v = data_[pos_] | (data_[pos_ + 1] << 8) | (data_[pos_ + 2] << 16) |
                     (static_cast<uint32_t>(data_[pos_ + 3]) << 24);
        pos_ += 4;
        return v;
    }
    uint16_t u16() {
        need(2);
        uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    uint8_t u8() {
        need(1);
        return data_[pos_++];
    }
    std::string text(uint32_t n) {
        need(n);
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    // Consumes the four bytes whether or not they match; a mismatch throws, so parsing does not go
    // on from there.
    void expect(uint32_t magic) {
        if (u32() != magic) throw std::runtime_error("bad magic");
    }
    size_t pos() const { return pos_; }
    void seek(size_t p) {
        // A position equal to the size is allowed, since the last record ends exactly there.
        if (p > size_) throw std::runtime_error("record runs past the end");
        pos_ = p;
    }

private:
    void need(size_t n) const {
        // Compares with what is left instead of adding n to pos_, so a huge length from the file
        // cannot wrap the sum. The subtraction is sound because pos_ never passes size_.
        if (n > size_ - pos_) throw std::runtime_error("truncated file");
    }
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

std::vector<uint8_t> gunzip(const std::string& path) {
    std::vector<uint8_t> out;
    gzFile f = gzopen(path.c_str(), "rb");
    // A file that cannot be opened gives an empty buffer, which read_cases turns into a "truncated
    // file" exception at its first read. A read error ends the loop below in the same way as the
    // end of the file, leaving what was unpacked so far.
    if (!f) return out;
    uint8_t buf[1 << 16];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    gzclose(f);
    return out;
}

CpuState read_state(Reader& r) {
    // Skipped unchecked; the magic that follows is what tells whether the reader is still aligned.
    r.u32();
    r.expect(kStateMagic);
    CpuState s;
    for (uint32_t& v : s.reg) v = r.u32();
    r.u32();  // prefetch queue: the opcode words are also in RAM
    r.u32();
    uint32_t n = r.u32();
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t a = r.u32();
        uint16_t w = r.u16();
        s.ram.emplace_back(a, w);
    }
    return s;
}

std::vector<VectorCase> read_cases(const std::string& path) {
    std::vector<uint8_t> data = gunzip(path);
    Reader r(data.data(), data.size());
    r.expect(kFileMagic);
    uint32_t count = r.u32();
    std::vector<VectorCase> cases;
    for (uint32_t i = 0; i < count; ++i) {
        // Taken before the length word is read, because the length counts from the start of the
        // record, its own four bytes included.
        size_t start = r.pos();
        uint32_t bytes = r.u32();
        r.expect(kTestMagic);
        VectorCase c;
        r.u32();
        r.expect(kNameMagic);
        c.name = r.text(r.u32());
        c.before = read_state(r);
        c.after = read_state(r);
        r.u32();
        r.expect(kTransactionsMagic);
        c.cycles = r.u32();
        uint32_t n = r.u32();
        // Transactions vary in size: a kind byte and one word, then five more words unless the
        // kind is 0. That is 5 or 25 bytes, and reading the wrong number would misplace each kind
        // byte after it.
        for (uint32_t k = 0; k < n; ++k) {
            uint8_t kind = r.u8();
            r.u32();
            if (kind) {
                for (int j = 0; j < 5; ++j) r.u32();
            }
            if (kind == 4 || kind == 5) c.address_error = true;
        }
        // Goes to the next record by its stated length, so the loop does not depend on having read
        // this one to its last byte.
        r.seek(start + bytes);
        cases.push_back(std::move(c));
    }
    return cases;
}

// In the order of CpuState::reg, so one index serves both the value and its name.
const char* const kRegNames[19] = {"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7", "A0", "A1",
                                   "A2", "A3", "A4", "A5", "A6", "USP", "SSP", "SR", "PC"};

// Runs one case; returns an empty string when registers and memory match,
// else what differs. cycles_out gets the cycles the core used.
std::string run_case(const VectorCase& c, const std::vector<uint8_t>& fresh, int& cycles_out) {
    auto& b = m68k_test::bus();
    for (auto [a, w] : c.before.ram) b.poke16(a, w);
    // Each case starts from the same saved context, so a stopped or halted processor does not
    // carry over into the next case. The cast is there because the call takes a non-const pointer.
    m68k_set_context(const_cast<uint8_t*>(fresh.data()));
    const uint32_t* r = c.before.reg;
    // SR goes first to settle the mode before the stack pointers are loaded. The loop stops at A6:
    // A7 is a view of USP or ISP and is set through them.
    m68k_set_reg(M68K_REG_SR, r[17]);
    m68k_set_reg(M68K_REG_USP, r[15]);
    m68k_set_reg(M68K_REG_ISP, r[16]);
    for (int i = 0; i < 15; ++i) m68k_set_reg(static_cast<m68k_register_t>(i), r[i]);
    // The recorded PC is past the two prefetched words.
    m68k_set_reg(M68K_REG_PC, r[18] - 4);
    // A budget of one cycle still runs a whole instruction, and the return value is what it really
    // cost.
    cycles_out = m68k_execute(1);

    // A stopped processor does not refill its prefetch queue, so the recorded
    // PC is then the address after STOP itself.
    const bool stopped = m68k_get_reg(nullptr, M68K_REG_IR) == 0x4E72 &&
                         m68k_get_reg(nullptr, M68K_REG_PC) == c.after.reg[18];
    std::string diff;
    char line[96];
    const uint32_t* e = c.after.reg;
    // The core's PC is moved on by the two prefetched words before comparing: 0x1002 is checked as
    // 0x1006, unless the processor has stopped.
    for (int i = 0; i < 19; ++i) {
        uint32_t got;
        if (i < 15) got = m68k_get_reg(nullptr, static_cast<m68k_register_t>(i));
        else if (i == 15) got = m68k_get_reg(nullptr, M68K_REG_USP);
        else if (i == 16) got = m68k_get_reg(nullptr, M68K_REG_ISP);
        else if (i == 17) got = m68k_get_reg(nullptr, M68K_REG_SR);
        else got = m68k_get_reg(nullptr, M68K_REG_PC) + (stopped ? 0 : 4);
        if (got != e[i]) {
            std::snprintf(line, sizeof line, " %s=%08x(want %08x)", kRegNames[i], got, e[i]);
            diff += line;
        }
    }
    for (auto [a, w] : c.after.ram) {
        uint16_t got = b.peek16(a);
        if (got != w) {
            std::snprintf(line, sizeof line, " [%06x]=%04x(want %04x)", a, got, w);
            diff += line;
        }
    }
    // Pokes are not in the written log, so the starting words are zeroed by hand and clear_written
    // removes what the core wrote. Both are needed to give the next case an empty RAM.
    for (auto [a, w] : c.before.ram) b.poke16(a, 0);
    b.clear_written();
    return diff;
}

// For each of the two groups: the number of cases, those whose registers and memory matched, and
// those whose cycle count matched. State and cycles are counted apart, so a case can pass one and
// miss the other.
struct FileResult {
    std::string file;
    int plain = 0, plain_state = 0, plain_cycles = 0;  // tests without an address error
    int fault = 0, fault_state = 0, fault_cycles = 0;  // tests that raise one
    std::vector<std::string> examples;
};

TEST(M68kVectors, EveryFileMatchesRegistersMemoryAndCycles) {
    M1_REQUIRE_SHARED(dir, "vectors/m68000");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 3 && name.ends_with(".gz")) files.push_back(name);
    }
    // Directory order is unspecified; sorting keeps the table the same from run to run.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 127u);
    // Debugging aids: run only the files with this prefix; show failing
    // address-error cases instead of plain ones.
    const char* only = std::getenv("M68K_VECTORS_ONLY");
    const bool show_faults = std::getenv("M68K_VECTORS_FAULTS") != nullptr;

    m68k_init();
    m68k_set_cpu_type(M68K_CPU_TYPE_68000);
    // Captured once, after the CPU type is set, so that restoring it in run_case brings the type
    // back too.
    std::vector<uint8_t> fresh(m68k_context_size());
    m68k_get_context(fresh.data());

    std::vector<FileResult> results;
    int total = 0;
    for (const std::string& file : files) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (only && file.rfind(only, 0) != 0) continue;
        std::vector<VectorCase> cases;
        // An unreadable file is reported as a failure and skipped, and the remaining files still
        // run.
        try {
            cases = read_cases((dir / file).string());
        } catch (const std::exception& ex) {
            ADD_FAILURE() << file << ": " << ex.what();
            continue;
        }
        EXPECT_EQ(cases.size(), 2500u) << file;
        FileResult fr;
        fr.file = file;
        for (const VectorCase& c : cases) {
            int cycles = 0;
            std::string diff = run_case(c, fresh, cycles);
            bool cycles_ok = static_cast<uint32_t>(cycles) == c.cycles;
            // References pick the fault or the plain counters once, so the updates below serve
            // both groups.
            int& n = c.address_error ? fr.fault : fr.plain;
            int& ok_state = c.address_error ? fr.fault_state : fr.plain_state;
            int& ok_cycles = c.address_error ? fr.fault_cycles : fr.plain_cycles;
            ++n;
            ok_state += diff.empty();
            ok_cycles += cycles_ok;
            // At most three examples per file, taken only from the group that was asked for; the
            // counters include the others all the same.
            if ((!diff.empty() || !cycles_ok) && fr.examples.size() < 3 && c.address_error == show_faults) {
                fr.examples.push_back(c.name + ":" + diff + " cycles " + std::to_string(cycles) + "/" +
                                      std::to_string(c.cycles));
            }
        }
        total += static_cast<int>(cases.size());
        results.push_back(std::move(fr));
    }

    std::printf("%-22s %6s %7s %7s | %6s %7s %7s\n", "file", "plain", "state%", "cycle%", "fault", "state%",
                "cycle%");
    // An empty group counts as 100 percent, which also avoids dividing by zero for files without
    // address errors.
    auto pct = [](int ok, int n) { return n ? 100.0 * ok / n : 100.0; };
    for (const FileResult& fr : results) {
        std::printf("%-22s %6d %7.2f %7.2f | %6d %7.2f %7.2f\n", fr.file.c_str(), fr.plain,
                    pct(fr.plain_state, fr.plain), pct(fr.plain_cycles, fr.plain), fr.fault,
                    pct(fr.fault_state, fr.fault), pct(fr.fault_cycles, fr.fault));
        for (const std::string& ex : fr.examples) std::printf("    %s\n", ex.c_str());
        // Every case matches, address errors included: registers, memory
        // and the exact cycle count.
        EXPECT_EQ(fr.plain_state, fr.plain) << fr.file << " register/memory mismatches";
        EXPECT_EQ(fr.plain_cycles, fr.plain) << fr.file << " cycle counts";
        EXPECT_EQ(fr.fault_state, fr.fault) << fr.file << " address-error frame mismatches";
        EXPECT_EQ(fr.fault_cycles, fr.fault) << fr.file << " address-error cycle counts";
    }
    // 127 files of 2500 cases each; a run limited by prefix cannot reach that total.
    if (!only) {
        EXPECT_EQ(total, 317500);
    }
}

}  // namespace
