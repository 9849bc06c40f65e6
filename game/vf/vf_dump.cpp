// Virtua Fighter's part dump: at one machine frame, every 3D object that is
// a part of player 1's fighter is written once as a JSON line (where the
// character record names it, its matrix, points and polygons), for building
// made fighters from the game's parts.
#include "game/vf/vf_game.h"

#include "board/model1.h"
#include "game/vf/vf_ram.h"
#include "render3d/view.h"

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <string>

namespace game::vf {

namespace {

constexpr uint32_t dump_record_word = 0x4006B0;  // player 1's character record
// Also the bound when the caller's count is 0, so a model without an end mark cannot run on past
// it.
constexpr uint32_t max_records = 4096;

// One call adds at most 63 characters and cuts the rest, as snprintf returns the full length even
// when the text did not fit. Longer pieces must be joined to the string directly.
void append(std::string& out, const char* format, auto... values) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, values...);
    if (n > 0) out.append(buffer, std::size_t(std::min(n, int(sizeof buffer) - 1)));
}

// "%g", or null where a number has no JSON form.
void append_number(std::string& out, double x) {
    if (std::isfinite(x)) append(out, "%g", x);
    else out += "null";
}

} // namespace

// Reads "frame" or "frame:path". "1200:parts.json" dumps frame 1200 to that path, and "1200" alone
// leaves the path empty, which write takes as stderr. The result is never null: without a usable
// setting it is a dump that is switched off.
std::shared_ptr<part_dump> part_dump::from_setting(const char* text) {
    auto dump = std::make_shared<part_dump>();
    if (!text) return dump;
    const char* p = text;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    // The first test catches text that does not start with a digit, the second catches anything
    // but a colon after the number.
    if (p == text || (*p != '\0' && *p != ':')) {
        std::fprintf(stderr, "VF_DUMP_FIGHTER \"%s\" is not a frame number: the part dump is off\n", text);
        return dump;
    }
    dump->frame_number = std::strtoull(text, nullptr, 10);
    if (*p == ':') dump->path = p + 1;
    dump->enabled = true;
    return dump;
}

std::shared_ptr<part_dump> part_dump::from_environment() {
    // Read once per process, so all callers share one output and one set of written polygons.
    static const std::shared_ptr<part_dump> dump = from_setting(std::getenv("VF_DUMP_FIGHTER"));
    return dump;
}

part_dump::~part_dump() {
    // stderr is only borrowed and must stay open.
    if (out && out != stderr) std::fclose(out);
}

// Returns true only when the line was written. The check and the insert happen under one lock, so
// two threads cannot both write the same polygon.
bool part_dump::write(uint32_t polygon, std::string_view line) {
    std::lock_guard<std::mutex> hold(lock);
    if (!enabled || written.contains(polygon)) return false;
    // The output is opened with the first line, so a run that never reaches the dump frame leaves
    // an existing file alone. A failed open switches the dump off instead of trying again for each
    // part.
    if (!out) {
        if (path.empty()) {
            out = stderr;
        } else if (!(out = std::fopen(path.c_str(), "w"))) {
            std::fprintf(stderr, "VF_DUMP_FIGHTER: cannot create \"%s\": the part dump is off\n", path.c_str());
            enabled = false;
            return false;
        }
    }
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
    written.insert(polygon);
    return true;
}

// Finds where the character record names this polygon model, then walks the model and writes it.
// The first match gives the tag, so the record's own fields win over the head table, and that over
// the two lists. A model found nowhere is not written.
void gameplay_state::dump_part(uint32_t texture, uint32_t polygon, uint32_t count) {
    if (!dump || !dump->on() || machine.backup_ram.size() < 0x1F00 || machine.frame_number != dump->frame()) return;
    const std::vector<uint8_t>& image = machine.rom_regions[model1::regions::maincpu];
    const uint32_t w = ram_u32(machine, dump_record_word);
    if (w < 0xFD0000 || w > 0xFDFFFF || !in_image(image, w, record_size)) return;
    // Bit 23 only selects polygon RAM or ROM; the low 23 bits are the word address, so only they
    // are compared with the record.
    const uint32_t p = polygon & 0x7FFFFF;
    // A part is a 12-byte entry in bank 0x2D with its polygon address at offset 8, hence the room
    // asked for.
    auto is_part = [&](uint32_t pointer) { return pointer >> 16 == 0x002D && in_image(image, pointer, 12); };
    auto matches = [&](uint32_t pointer) { return is_part(pointer) && (image_u32(image, pointer + 8) & 0x7FFFFF) == p; };

    std::string tag;
    for (uint32_t at = 18; at <= 74 && tag.empty(); at += 4)
        if (matches(image_u32(image, w + at))) tag = std::to_string(at);
    const uint32_t head = image_u32(image, w + 114);
    if (tag.empty() && head >> 16 == 0x00FD)
        for (uint32_t i = 0; i <= 120 && in_image(image, head + 64 + 4 * i, 4); ++i) {
            const uint32_t entry = image_u32(image, head + 64 + 4 * i);
            // The head table has no length here: it ends at the first entry that is not a part or
            // has no polygon address.
            if (!is_part(entry) || (image_u32(image, entry + 8) & 0x7FFFFF) == 0) break;
            if (matches(entry)) {
                tag = "h" + std::to_string(i);
                break;
            }
        }
    if (tag.empty() && matches(image_u32(image, w + 22))) tag = "h16";
    for (uint32_t list_at : {94u, 98u}) {
        if (!tag.empty()) break;
        const uint32_t list = image_u32(image, w + list_at);
        if (list >> 16 != 0x00FD) continue;
        for (uint32_t i = 0; i < 32 && in_image(image, list + 4 * i, 4); ++i)
            if (matches(image_u32(image, list + 4 * i))) {
                tag = "k" + std::to_string(list_at) + "_" + std::to_string(i);
                break;
            }
    }
    if (tag.empty()) return;

    // The model's words, bounded by the memory that holds them: a model near
    // the top of polygon RAM ends where the RAM ends.
    const uint32_t* words = nullptr;
    uint64_t word_count = 0;
    if (polygon & 0x800000) {
        words = machine.render_memories.polygon_ram.data();
        word_count = machine.render_memories.polygon_ram.size();
    } else {
        const std::vector<uint8_t>& rom = machine.rom_regions[model1::regions::polygons];
        words = reinterpret_cast<const uint32_t*>(rom.data());
        word_count = rom.size() / 4;
    }
    // Does no bounds check of its own; each use below follows a test against word_count.
    auto value = [&](uint64_t k) { return std::bit_cast<float>(words[p + k]); };
    std::vector<std::array<float, 3>> points;
    std::string polygons;
    // A model starts with two points in six words. Records of ten words follow: for record r the
    // flags are at 10 * r + 6 and two points at 10 * r + 10 to 10 * r + 15.
    if (uint64_t{p} + 6 <= word_count) {
        points.push_back({value(0), value(1), value(2)});
        points.push_back({value(3), value(4), value(5)});
        const uint32_t limit = count == 0 || count > max_records ? max_records : count;
        const std::vector<uint16_t>& texture_ram = machine.render_memories.texture_ram;
        uint32_t texture_number = texture;
        int a = 1, b = 0;
        for (uint32_t r = 0; r < limit && uint64_t{p} + 10 * r + 16 <= word_count; ++r) {
            const uint32_t flags = words[p + 10 * r + 6];
            if ((flags & 3) == 0) break;
            // Has to come before the colour lookup, and counts on records that draw no polygon
            // too, or later polygons would get the wrong colour.
            if (flags & 0x1000) ++texture_number;
            const int h = int(points.size());
            points.push_back({value(10 * r + 10), value(10 * r + 11), value(10 * r + 12)});
            // A triangle repeats its point, so each record still adds exactly two and the first
            // point of record r is always 2 + 2 * r.
            if ((flags & 3) == 2) points.push_back(points.back());
            else points.push_back({value(10 * r + 13), value(10 * r + 14), value(10 * r + 15)});
            const uint32_t link = (flags >> 8) & 3;
            if (link != 0) {
                int colour = 32767;
                // The subtraction is unsigned, so a number below 0x40000 wraps to a huge one and
                // fails the range test, leaving the colour at 32767.
                const uint32_t t = texture_number - 0x40000;
                if (t <= 0xBFFFF && t < texture_ram.size()) {
                    const std::size_t index = 0x1000 + (texture_ram[t] & 0x3FF);
                    colour = index < machine.palette_ram.size() ? machine.palette_ram[index] : 0;
                }
                if (!polygons.empty()) polygons += ',';
                append(polygons, "[%d,%d,%d,%d,%d]", a, b, h, h + 1, colour);
            }
            // Chooses the edge the next polygon starts from. The first one is 1, 0, 2, 3; after
            // link 2 the next starts from 3, 2, after link 1 from 2, 0, and after link 3 from 1,
            // 3. Link 0 draws nothing but still moves the edge to the new points.
            switch (link) {
            case 0: a = h + 1, b = h; break;
            case 1: a = h; break;
            case 2: a = h + 1, b = h; break;
            default: b = h + 1; break;
            }
        }
    }

    std::string line;
    append(line, "{\"rec\":\"%06x\",\"tag\":\"", w);
    line += tag;
    append(line, "\",\"poly\":%u,\"m\":[", polygon);
    for (int i = 0; i < 12; ++i) {
        if (i) line += ',';
        append_number(line, machine.view ? machine.view->matrix[std::size_t(i)] : 0.0f);
    }
    line += "],\"p\":[";
    for (std::size_t i = 0; i < points.size(); ++i) {
        line += i ? ",[" : "[";
        for (int k = 0; k < 3; ++k) {
            if (k) line += ',';
            append_number(line, points[i][std::size_t(k)]);
        }
        line += ']';
    }
    // The polygon list can be far longer than the buffer in append, so it is joined directly.
    line += "],\"q\":[" + polygons + "]}\n";
    dump->write(polygon, line);
}

} // namespace game::vf
