/*
 * Turns a byte string into one run of the 3D pipeline on a board, and makes such strings from a
 * seed. random_input writes its bytes in the order run_input reads them, so the layout must change
 * in both together. The board outlives each input, so state that run_input neither resets nor sets
 * carries over into the next run.
 */
#include "tests/render3d/fuzz_input.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "board/model1.h"
#include "tests/support/video_board.h"

namespace render3d_fuzz {

namespace {
test_support::video_game fuzz_game{"m1fuzz3d"};

// Low byte first. An odd last byte counts as a low half and anything past the end reads as 0: with
// size 5, index 2 gives data[4] alone and index 3 gives 0.
uint16_t word_at(const uint8_t* data, size_t size, size_t index) {
    const size_t b = 2 * index;
    if (b + 1 >= size) return b < size ? data[b] : 0;
    return static_cast<uint16_t>(data[b] | data[b + 1] << 8);
}
} // namespace

// The board keeps a small polygon ROM of varied words, so that object
// addresses below 0x800000 find models of a sort rather than the end of the ROM.
model1& shared_board() {
    // Built on the first call and then kept. The fixed seed gives the same ROM in every run, so a
    // failing input can be replayed.
    static std::unique_ptr<model1> board = [] {
        std::vector<uint8_t> rom(0x4000 * 4);
        std::mt19937 rng(3);
        for (uint8_t& b : rom) b = static_cast<uint8_t>(rng());
        return fuzz_game.make_board(std::move(rom));
    }();
    return *board;
}

// Layout: byte 0 flags, bytes 1-2 list control, byte 3 how many 16-bit words
// go to texture and polygon memory (x 64 each), then those words, then the
// list words from position 0 (the rest of the ring stays zero).
void run_input(model1& m, const uint8_t* data, size_t size) {
    if (size < 4) return;
    const uint8_t flags = data[0];
    const uint16_t control = static_cast<uint16_t>(data[1] | data[2] << 8);
    // Capped by the bytes present, so list_bytes below can't wrap: a count byte of 2 asks for 128
    // words, but a 104-byte input has only 50, leaving an empty list.
    const size_t memory_words = std::min<size_t>(size_t{data[3]} * 64, (size - 4) / 2);
    const uint8_t* memory = data + 4;
    const uint8_t* list = memory + 2 * memory_words;
    const size_t list_bytes = size - 4 - 2 * memory_words;

    // A clean machine for every input.
    for (auto& l : m.display_lists) std::fill(l.begin(), l.end(), 0);
    std::fill(m.render_memories.texture_ram.begin(), m.render_memories.texture_ram.end(), 0);
    // Has to be zero before loading, because the words are ORed in by halves.
    std::fill(m.render_memories.polygon_ram.begin(), m.render_memories.polygon_ram.end(), 0);
    *m.view = model1::view_t{};
    m.next_batch();
    m.render_done = false;
    m.overlay_requested = false;
    m.gather_only = false;
    m.look_back = flags & 0x02;
    m.free_cam = flags & 0x04;
    m.list_extras[0].clear();
    m.list_extras[1].clear();

    for (size_t i = 0; i < memory_words; ++i) {
        const uint16_t w = word_at(memory, 2 * memory_words, i);
        m.render_memories.texture_ram[i] = w;
        // Even words fill the low half and odd words the high half, so polygon memory fills half
        // as many entries as texture memory.
        m.render_memories.polygon_ram[i / 2] |= uint32_t{w} << (16 * (i & 1));
    }
    const int target = (control & 0x40) ? 1 : 0;
    for (size_t i = 0; i < 0x8000 && 2 * i < list_bytes; ++i) m.list_data[target][i] = word_at(list, list_bytes, i);
    m.model1_listctl_w(0, control, 0xFFFF);
    m.model1_listctl_w(1, (flags & 0x01) ? 0x0F : 0x1F, 0xFFFF);

    // The scale persists on the board, so an input without this flag has to put it back to 1.
    if (flags & 0x10) m.set_render_scale(2);
    else if (m.render_scale != 1) m.set_render_scale(1);
    bitmap_rgb32& picture = m.frame_picture;
    const rectangle clip = rectangle::of(picture);
    m.screen_vblank_model1(1);
    m.tgp_render(picture, clip, model1::main_pass);
    m.tgp_render(picture, clip, model1::overlay_pass);
    m.gather_only = flags & 0x08;
    m.tgp_render(picture, clip, model1::main_pass);
    m.gather_only = false;
    m.render_done = false;
    m.screen_vblank_model1(1);
    m.list_objects();
    m.picture_list();
}

// The same seed repeats the same input, though another standard library may map the generator's
// numbers differently.
std::vector<uint8_t> random_input(uint32_t seed) {
    std::mt19937 rng(seed);
    auto next = [&rng](uint32_t below) { return std::uniform_int_distribution<uint32_t>(0, below - 1)(rng); };
    std::vector<uint8_t> out;
    auto put16 = [&out](uint32_t w) {
        out.push_back(static_cast<uint8_t>(w));
        out.push_back(static_cast<uint8_t>(w >> 8));
    };
    auto put32 = [&put16](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    out.push_back(static_cast<uint8_t>(next(256)));
    put16(next(0x10000));
    const uint32_t memory_blocks = next(4);
    out.push_back(static_cast<uint8_t>(memory_blocks));
    for (uint32_t i = 0; i < memory_blocks * 64; ++i) put16(next(0x10000));

    // Operands that reach the interesting edges: around the memories' ends,
    // counts near 0 and near the 32-bit limits, floats small and large.
    auto address = [&]() -> uint32_t {
        const uint32_t bases[] = {0, 0x40000, 0xFFFFF, 0x800000, 0xBFFFFF, 0x80000000u, 0xFFFFFFFFu, 250};
        // Offsets run from -2 to +2 and wrap at 32 bits: base 0 can give 0xFFFFFFFE, and
        // 0xFFFFFFFF can give 1.
        return bases[next(8)] + next(5) - 2;
    };
    auto count = [&]() -> uint32_t {
        const uint32_t counts[] = {0, 1, 2, 7, 0x7FFFFFFE, 0x7FFFFFFF, 0xFFFFFFFFu, 0x80000000u};
        return next(3) ? next(12) : counts[next(8)];
    };
    auto real = [&]() -> uint32_t {
        const float values[] = {0.0f, 1.0f, -1.0f, 400.0f, 1e30f, -1e-30f, 248.0f, 211.0f};
        float f = values[next(8)];
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        // One in eight is raw bits, which lets NaNs, infinities and denormals in.
        return next(8) ? bits : static_cast<uint32_t>(rng());
    };
    const int commands = 1 + static_cast<int>(next(60));
    for (int c = 0; c < commands; ++c) {
        const uint32_t codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 65};
        const uint32_t code = next(40) ? codes[next(14)] : next(200);
        put32(code);
        switch (code) {
        case 1: case 65: put32(address()); put32(address()); put32(next(0x100)); break;
        case 2: {
            put32(address());
            put32(0);
            for (int k = 0; k < 7; ++k) put32(real());
            const int records = static_cast<int>(next(5));
            for (int r = 0; r < records; ++r) {
                const uint32_t type = 1 + next(3);
                // The shift leaves the type in the low two bits; put16 drops what goes beyond 16
                // bits.
                put16(type | next(0x10000) << 2);
                for (int k = 1; k < (type == 2 ? 12 : 20); ++k) put16(next(0x10000));
            }
            // One time in eight the closing zero is missing and the records run straight into the
            // next command.
            if (next(8)) put32(0);
            break;
        }
        case 3: put32(0); for (int k = 0; k < 6; ++k) put32(next(600) - 100); break;
        case 4: case 5: case 6: {
            put32(address());
            const uint32_t n = count();
            put32(n);
            // The list may claim far more values than follow: 0x7FFFFFFF is followed by 16. For
            // code 4, 0xFFFFFFFF wraps to none.
            const uint32_t values = std::min<uint32_t>(n + (code == 4), 16);
            for (uint32_t k = 0; k < values; ++k) put32(static_cast<uint32_t>(rng()));
            break;
        }
        case 7: put32(next(2)); break;
        case 9: case 12: put32(real()); put32(real()); break;
        case 10: put32(real()); put32(real()); put32(real()); break;
        case 11: for (int k = 0; k < 12; ++k) put32(real()); break;
        default: break;
        }
    }
    // No command above draws 0xFF as its code; a quarter of the lists go without it and simply
    // stop.
    if (next(4)) put32(0xFF);
    return out;
}

} // namespace render3d_fuzz
