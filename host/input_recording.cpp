/*
 * Turns M1INPUT text into an input_recording and back. Reading pulls the whole stream into one
 * string, walks it word by word through header, EEPROM field and frames, and fills a local
 * recording that is handed over as the last step. Writing runs its checks, picks the version from
 * what the recording holds, then prints the fields in the order the reader takes them. The two
 * sides share the limits and the word layout, so a change to one needs the same change in the
 * other.
 */
#include "host/input_recording.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Whitespace-separated words of the whole text, read in order. The text is
// taken whole: a million frames are twelve million numbers, which a stream
// extractor reads several times slower.
class word_reader {
public:
    explicit word_reader(std::string_view text) : text_(text) {}
    // Past the end this gives an empty view, which word_number refuses, so a text cut short fails
    // at the first word it lacks.
    std::string_view next() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        return text_.substr(start, pos_ - start);
    }
    bool at_end() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        return pos_ == text_.size();
    }

private:
    // Only a view: the string behind it must outlive the reader and each word it hands out.
    std::string_view text_;
    std::size_t pos_ = 0;
};

// A whole word as a number in [low, high]; a leading '+' is taken, as a
// stream extractor would.
template <typename T>
bool word_number(std::string_view word, T low, T high, T& out, int base = 10) {
    if (!word.empty() && word[0] == '+') word.remove_prefix(1);
    if (word.empty()) return false;
    T value{};
    // from_chars reports a value too big for T as an error, so 256 fails for a uint8_t before the
    // range is looked at. Comparing `end` with the word's end refuses "12x".
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    if (error != std::errc{} || end != word.data() + word.size() || value < low || value > high) return false;
    out = value;
    return true;
}

constexpr char hex_digits[] = "0123456789abcdef";

// Two lower-case digits a byte, high half first: 0x3F becomes "3f", and 128 bytes become the 256
// characters the reader insists on.
std::string eeprom_hex(const std::vector<uint8_t>& image) {
    std::string text;
    for (uint8_t b : image) {
        text += hex_digits[b >> 4];
        text += hex_digits[b & 15];
    }
    return text;
}

} // namespace

std::string read_input_replay(std::istream& in, std::string_view game_id, input_recording& out) {
    std::string text;
    // The last block is usually short: read() then fails though gcount() is above zero, so the
    // loop tests both to keep the tail.
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) text.append(block, static_cast<std::size_t>(in.gcount()));
    word_reader words(text);
    input_recording rec;
    int version = 0;
    long long count = 0;
    // Each header word is taken in a statement of its own, which fixes their order; the results
    // are judged together afterwards.
    const std::string_view magic = words.next();
    const bool version_ok = word_number(words.next(), 1, 3, version);
    const std::string_view id = words.next();
    const bool count_ok = word_number<long long>(words.next(), 1, input_recording_max_frames, count);
    const bool hash_ok = word_number<uint64_t>(words.next(), 0, UINT64_MAX, rec.ram_hash, 16);
    if (magic != "M1INPUT" || !version_ok || id != game_id || !count_ok || !hash_ok)
        return "invalid input replay header, game or frame count";
    // Version 1 has no EEPROM word. Version 2 must carry the image, while version 3 may put "-" in
    // its place, leaving rec.eeprom empty.
    if (version >= 2) {
        const std::string_view field = words.next();
        if (field.empty()) return "missing input replay EEPROM";
        if (!(version == 3 && field == "-")) {
            if (field.size() != 256 || field.find_first_not_of(hex_digits) != std::string_view::npos)
                return "invalid input replay EEPROM";
            rec.eeprom.resize(128);
            // The result can be ignored because the field was just checked to be 256 hex digits.
            // Byte 5, for example, comes from characters 10 and 11.
            for (std::size_t i = 0; i < 128; ++i) word_number<uint8_t>(field.substr(2 * i, 2), 0, 255, rec.eeprom[i], 16);
        }
    }
    // A frame takes at least 21 characters: a header's count says nothing
    // of the memory a short file deserves.
    rec.frames.reserve(std::min(static_cast<std::size_t>(count), text.size() / 21 + 1));
    for (std::size_t f = 0; f < static_cast<std::size_t>(count); ++f) {
        input_frame& frame = rec.frames.emplace_back();
        const std::string number = std::to_string(f + 1);
        for (uint8_t& b : frame.buttons)
            if (!word_number<uint8_t>(words.next(), 0, 255, b)) return "invalid replay buttons at frame " + number;
        for (int32_t& a : frame.analog)
            if (!word_number(words.next(), -1, 255, a)) return "invalid replay analog input at frame " + number;
        if (version == 3 && !word_number<uint32_t>(words.next(), 0, UINT32_MAX, frame.cheats))
            return "invalid replay cheats at frame " + number;
    }
    // Trailing white space is fine, another word is not. bad() catches a stream that broke while
    // being read, which the block loop alone would take for the end.
    if (!words.at_end() || in.bad()) return "unexpected data after input replay";
    out = std::move(rec);
    return "";
}

std::string open_input_replay(const std::string& path, std::string_view game_id, input_recording& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot open input replay: " + path;
    return read_input_replay(in, game_id, out);
}

std::string write_input_recording(const std::string& path, std::string_view game_id, const input_recording& rec) {
    // A recording the reader refuses would be a file nobody can replay:
    // refused here, before the last good file is touched.
    if (!rec.eeprom.empty() && rec.eeprom.size() != 128) return "invalid input recording EEPROM";
    if (rec.frames.empty() || rec.frames.size() > input_recording_max_frames)
        return "input recording has " + std::to_string(rec.frames.size()) + " frames; it must have 1 to 1000000";
    // A space inside the id would split it into two words and shift the rest of the header by one.
    if (game_id.empty() || std::any_of(game_id.begin(), game_id.end(),
                                       [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }))
        return "input recording game id \"" + std::string(game_id) + "\" is empty or holds a space";
    bool cheats = false;
    // Only the analog values need a check, since the types of the buttons and cheats hold nothing
    // the reader refuses. The same pass finds out whether a frame uses cheats.
    for (std::size_t f = 0; f < rec.frames.size(); ++f) {
        for (int32_t a : rec.frames[f].analog)
            if (a < -1 || a > 255)
                return "input recording analog value " + std::to_string(a) + " at frame " + std::to_string(f + 1) +
                       " is outside -1 to 255";
        cheats = cheats || rec.frames[f].cheats != 0;
    }
    // Cheats decide first: a recording with cheats but no EEPROM is version 3 with "-", one with
    // only an EEPROM is version 2, one with neither is version 1.
    const int version = cheats ? 3 : rec.eeprom.empty() ? 1 : 2;

    const std::string temporary = path + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) return "cannot create input replay: " + path;
    std::fprintf(f, "M1INPUT %d %.*s %zu %" PRIx64, version, static_cast<int>(game_id.size()), game_id.data(),
                 rec.frames.size(), rec.ram_hash);
    // The string from eeprom_hex lives until the end of this statement, long enough for fprintf to
    // use its pointer.
    if (version >= 2) std::fprintf(f, " %s", rec.eeprom.empty() ? "-" : eeprom_hex(rec.eeprom).c_str());
    std::fputc('\n', f);
    std::string line;
    // The longest number put here is a cheat word of ten digits, 4294967295, so to_chars can't run
    // out of room.
    char number[16];
    for (const input_frame& frame : rec.frames) {
        line.clear();
        auto put = [&](long long v) {
            const auto end = std::to_chars(number, number + sizeof number, v).ptr;
            line.append(number, end);
            line += ' ';
        };
        for (uint8_t b : frame.buttons) put(b);
        for (int32_t a : frame.analog) put(a);
        if (version == 3) put(frame.cheats);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), f);
    }
    // The writes above go unchecked because ferror stays set after a failed one. The file is
    // closed in a separate statement so that it happens even when the flush failed.
    const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    const bool closed = std::fclose(f) == 0;
    std::error_code renamed;
    if (flushed && closed) std::filesystem::rename(temporary, path, renamed);
    if (!flushed || !closed || renamed) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return "cannot write input replay: " + path;
    }
    return "";
}
