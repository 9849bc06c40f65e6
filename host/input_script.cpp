/*
 * Turns a text script into runs of frames with constant port bytes, then plays them back one frame
 * per call. While reading, `held` carries from line to line and pokes wait in the pending lists
 * until a line adds frames. Playback keeps its place in the same input_script through `run` and
 * `into_run`, so the script has to be read before it is applied. A line with bad numbers is logged
 * and reading goes on; reaching the frame cap ends it.
 */
#include "host/input_script.h"

#include "board/model1.h"
#include "common/log.h"
#include "game/registry.h"
#include "game/macro.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// A whole word as an unsigned 32-bit number in `base`; a minus sign wraps
// as a C scan of "%u" or "%x" would ("-1" is 4294967295).
bool script_number(const std::string& word, int base, uint32_t& out) {
    // Without this an empty word would pass the end test below and count as 0.
    if (word.empty()) return false;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(word.c_str(), &end, base);
    if (end != word.c_str() + word.size()) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

// The line's words after the first, read as the numbers `bases` asks for
// (16 or 10); false when one is missing or unreadable.
template <std::size_t N>
bool line_numbers(std::istringstream& words, const int (&bases)[N], uint32_t (&out)[N]) {
    // On failure `out` may be partly filled, so callers use it only after true.
    for (std::size_t i = 0; i < N; ++i) {
        std::string word;
        if (!(words >> word) || !script_number(word, bases[i], out[i])) return false;
    }
    return true;
}

} // namespace

bool append_script_frames(input_script& s, uint64_t count, const std::array<uint8_t, 3>& extra) {
    // With 5 frames of room and a count of 8, 5 are appended and the result is false. The min
    // keeps the subtraction from going below zero.
    const uint64_t room = script_frame_cap - std::min(script_frame_cap, s.frames);
    const bool fits = count <= room;
    const uint64_t n = fits ? count : room;
    // No run of zero frames is ever stored: apply_script_frame would never see its end. Pending
    // pokes stay queued for the next run.
    if (n == 0) return fits;
    script_run run;
    run.count = n;
    // Extra bits add to the held ones: held 0x01 with extra 0x10 gives 0x11.
    for (int p = 0; p < 3; ++p) run.ports[p] = static_cast<uint8_t>(s.held[p] | extra[p]);
    run.nvram_pokes = std::move(s.pending_nvram);
    run.ram_pokes = std::move(s.pending_ram);
    // A moved-from vector has no promised contents, so it is cleared before new pokes are
    // collected.
    s.pending_nvram.clear();
    s.pending_ram.clear();
    s.runs.push_back(std::move(run));
    s.frames += n;
    return fits;
}

void read_input_script(std::istream& in, std::string_view game_id, input_script& s) {
    std::string line;
    bool capped = false;
    // A line is read whole, however long: the tail of a long comment never
    // runs as a line of its own.
    for (int number = 1; !capped && std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word[0] == '#') continue;
        bool understood = true;
        bool fits = true;
        if (word == "wait") {
            uint32_t n[1] = {0};
            std::string text;
            // A bare "wait" waits no frames.
            if (words >> text) understood = script_number(text, 10, n[0]);
            if (understood) fits = append_script_frames(s, n[0]);
        } else if (word == "press") {
            uint32_t v[3];
            if ((understood = line_numbers(words, {10, 16, 10}, v))) {
                // "press 0 10 5" sets 0x10 on port 0 for 5 frames, then adds 8 frames with only
                // the held bits, 13 in all. The port wraps at three, so 4 means port 1.
                std::array<uint8_t, 3> extra{};
                extra[v[0] % 3] = static_cast<uint8_t>(v[1]);
                fits = append_script_frames(s, v[2], extra) && append_script_frames(s, 8);
            }
        } else if (word == "hold") {
            uint32_t v[2];
            // Replaces the port's whole byte and adds no frames; it shows from the next run on.
            if ((understood = line_numbers(words, {10, 16}, v))) s.held[v[0] % 3] = static_cast<uint8_t>(v[1]);
        } else if (word == "release") {
            uint32_t v[1];
            if ((understood = line_numbers(words, {10}, v))) s.held[v[0] % 3] = 0;
        } else if (game::macro m; game::script_macro(game_id, word, words, m)) {
            // Each macro frame becomes a run of its own, and pokes still pending go with the first
            // one.
            for (const auto& frame : m.frames)
                if (!(fits = append_script_frames(s, 1, frame))) break;
        } else if (word == "rec") {
            s.record_start = s.frames;
        } else if (word == "stop") {
            s.record_stop = s.frames;
        } else if (word == "poke" || word == "pokenv") {
            uint32_t v[2];
            // Only the low byte of the value is kept. The poke takes effect with the next line
            // that adds frames; with none after it, it is never applied.
            if ((understood = line_numbers(words, {16, 16}, v)))
                (word == "poke" ? s.pending_ram : s.pending_nvram).push_back({v[0], static_cast<uint8_t>(v[1])});
        }
        if (!understood) m1::log_line("script: line %d: not understood\n", number);
        if (!fits) {
            m1::log_line("script: line %d: the script would pass %llu frames; it ends there\n", number,
                         static_cast<unsigned long long>(script_frame_cap));
            capped = true;
        }
    }
}

void read_input_script(const std::string& path, std::string_view game_id, input_script& s) {
    std::ifstream in(path);
    // A script that can't be opened leaves `s` as it was, without a log line.
    if (!in) return;
    read_input_script(in, game_id, s);
    m1::log_line("script: %llu frames, recording %llu-%llu\n", static_cast<unsigned long long>(s.frames),
                 static_cast<unsigned long long>(s.record_start), static_cast<unsigned long long>(s.record_stop));
}

void apply_script_frame(input_script& s, model1& m, uint8_t bytes[3]) {
    // Once the runs are used up the caller's bytes stay as they are.
    if (s.run >= s.runs.size()) return;
    const script_run& r = s.runs[s.run];
    // Pokes land once, on the run's first frame, not on each repeat.
    if (s.into_run == 0) {
        for (const script_poke& p : r.nvram_pokes)
            if (!m.backup_ram.empty()) m.backup_ram[(p.address & 0xFFFF) % m.backup_ram.size()] = p.value;
        // 0x500010 becomes offset 0x10. A lower address wraps as unsigned, and the remainder keeps
        // the index inside the RAM.
        for (const script_poke& p : r.ram_pokes)
            if (!m.work_ram.empty())
                m.work_ram[static_cast<uint32_t>(p.address - 0x500000u) % m.work_ram.size()] = p.value;
    }
    // OR keeps bits the caller has already set, so live and scripted input mix.
    for (int i = 0; i < 3; ++i) bytes[i] |= r.ports[i];
    ++s.cursor;
    // A run of 3 ends on its third call, and the next call starts the following run with its
    // pokes.
    if (++s.into_run == r.count) {
        ++s.run;
        s.into_run = 0;
    }
}
