// Each third-party library the program relies on, linked and doing real work.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <sljitLir.h>
#include <stb/stb_image.h>
#include <ymfm_opn.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// ---- sljit: a compare-and-jump and a call of a native function ----------

sljit_sw SLJIT_FUNC triple(sljit_sw v) { return v * 3; }

// Builds the function instruction by instruction, frees the compiler, and calls the result on both
// sides of the comparison.
TEST(Sljit, CompareJumpAndNativeCall) {
    // f(a) = a > 10 ? triple(a) : a + 1
    sljit_compiler* c = sljit_create_compiler(nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    // One word argument and a word result, with one scratch and one saved register. The argument
    // arrives in S0, which keeps its value across calls.
    ASSERT_EQ(sljit_emit_enter(c, 0, SLJIT_ARGS1(W, W), 1, 1, 0, 0, 0), SLJIT_SUCCESS);
    // The condition is reversed: a <= 10 jumps to the short branch, and larger values fall through
    // to the call. The comparison is signed, so -7 jumps too. The target is set once its label
    // exists.
    sljit_jump* small = sljit_emit_cmp(c, SLJIT_SIG_LESS_EQUAL, SLJIT_S0, 0, SLJIT_IMM, 10);
    // The native call takes its first argument from R0 and leaves its result there.
    sljit_emit_op1(c, SLJIT_MOV, SLJIT_R0, 0, SLJIT_S0, 0);
    sljit_emit_icall(c, SLJIT_CALL, SLJIT_ARGS1(W, W), SLJIT_IMM, SLJIT_FUNC_ADDR(triple));
    sljit_emit_return(c, SLJIT_MOV, SLJIT_R0, 0);
    // The jump lands here. The return above keeps the call path from running on into the addition.
    sljit_set_label(small, sljit_emit_label(c));
    sljit_emit_op2(c, SLJIT_ADD, SLJIT_R0, 0, SLJIT_S0, 0, SLJIT_IMM, 1);
    sljit_emit_return(c, SLJIT_MOV, SLJIT_R0, 0);
    // An error in an earlier emit call sticks to the compiler and makes this return null, so the
    // check below covers them all. The generated code outlives the compiler and is freed
    // separately.
    void* code = sljit_generate_code(c);
    sljit_free_compiler(c);
    ASSERT_NE(code, nullptr);
    auto fn = reinterpret_cast<sljit_sw(SLJIT_FUNC*)(sljit_sw)>(code);
    EXPECT_EQ(fn(5), 6);
    // 10 is the last value to take the add branch, 11 the first to be tripled.
    EXPECT_EQ(fn(10), 11);
    EXPECT_EQ(fn(11), 33);
    EXPECT_EQ(fn(-7), -6);
    sljit_free_code(code, nullptr);
}

// ---- ymfm: a YM3438 voice sounds at the pitch its registers ask for ------

struct quiet_interface : ymfm::ymfm_interface {};

// Sets up a single sine-like voice, works out the frequency its registers ask for, and compares
// that with the rising zero crossings in one second of output.
TEST(Ymfm, Ym3438ToneHasTheProgrammedPitch) {
    quiet_interface intf;
    ymfm::ym3438 chip(intf);
    chip.reset();
    constexpr uint32_t clock = 8000000;
    const double rate = chip.sample_rate(clock);
    // Offset 0 selects the register and offset 1 writes its value, so the order matters.
    auto reg = [&](uint8_t r, uint8_t v) { chip.write(0, r); chip.write(1, v); };

    reg(0x22, 0x00);                       // LFO off
    reg(0x27, 0x00);                       // normal channel 3
    reg(0x2B, 0x00);                       // DAC off
    reg(0xB0, 0x07);                       // algorithm 7: every operator is a carrier
    reg(0xB4, 0xC0);                       // both speakers
    const uint8_t ops[4] = {0x00, 0x04, 0x08, 0x0C};
    for (int i = 0; i < 4; ++i) {
        reg(0x30 + ops[i], 0x01);          // multiple 1, no detune
        // 0x7F is the strongest attenuation and 0x00 none, so one carrier is heard alone.
        reg(0x40 + ops[i], i == 3 ? 0x00 : 0x7F); // only operator 4 audible
        reg(0x50 + ops[i], 0x1F);          // fastest attack
        // With both decay rates at zero the level holds after the attack, so the tone lasts
        // through the measurement.
        reg(0x60 + ops[i], 0x00);
        reg(0x70 + ops[i], 0x00);
        reg(0x80 + ops[i], 0x0F);
    }
    // F = fnum * rate * 2^(block - 1) / 2^20
    const int block = 4;
    // Solves the formula for fnum. At a rate of 55555 Hz this gives 1038, and the rounded number
    // plays about 439.96 Hz, which is why the expected pitch is computed back from fnum.
    const int fnum = static_cast<int>(std::lround(440.0 * (1 << 20) / (rate * (1 << (block - 1)))));
    const double expected = fnum * rate * (1 << (block - 1)) / double(1 << 20);
    // The high part is latched until the low byte is written, so A4 must come before A0. For fnum
    // 1038 and block 4 the bytes are 0x24 and 0x0E.
    reg(0xA4, static_cast<uint8_t>((block << 3) | (fnum >> 8)));
    reg(0xA0, static_cast<uint8_t>(fnum & 0xFF));
    reg(0x28, 0xF0);                       // key on, all operators, channel 0

    ymfm::ym3438::output_data out;
    // The first 20 ms are generated and thrown away, which keeps the attack out of the count.
    const int settle = static_cast<int>(rate / 50);
    for (int i = 0; i < settle; ++i) chip.generate(&out);
    const int n = static_cast<int>(rate);  // one second
    int crossings = 0;
    int32_t prev = 0, peak = 0;
    for (int i = 0; i < n; ++i) {
        chip.generate(&out);
        const int32_t s = out.data[0];
        peak = std::max(peak, std::abs(s));
        // Counting only rising crossings gives one per cycle. With prev starting at 0, the first
        // sample can't count as one.
        if (prev < 0 && s >= 0) ++crossings;
        prev = s;
    }
    EXPECT_GT(peak, 1000) << "no tone after key-on";
    const double measured = crossings; // rising zero crossings over one second
    // One percent is a little over four crossings, enough to absorb a partial cycle at either end.
    EXPECT_NEAR(measured, expected, expected * 0.01) << "expected " << expected << " Hz";
    std::printf("ym3438: expected %.2f Hz, measured %.0f Hz\n", expected, measured);
    RecordProperty("ym3438_expected_hz", std::to_string(expected));
    RecordProperty("ym3438_measured_hz", std::to_string(measured));
}

// ---- zlib and stb_image ---------------------------------------------------

TEST(Zlib, RoundTrip) {
    std::vector<unsigned char> data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>((i * 7) ^ (i >> 5));
    // On input this is the buffer's capacity, and compress2 replaces it with the length used.
    // compressBound gives the worst case, so the output always fits.
    uLongf packed_size = compressBound(data.size());
    std::vector<unsigned char> packed(packed_size);
    ASSERT_EQ(compress2(packed.data(), &packed_size, data.data(), data.size(), 1), Z_OK);
    EXPECT_LT(packed_size, data.size());
    std::vector<unsigned char> back(data.size());
    uLongf back_size = back.size();
    ASSERT_EQ(uncompress(back.data(), &back_size, packed.data(), packed_size), Z_OK);
    EXPECT_EQ(back_size, data.size());
    EXPECT_EQ(back, data);
    // 0xCBF43926 is the standard CRC-32 check value for these nine digits.
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>("123456789"), 9), 0xCBF43926u);
}

// PNG stores integers with the high byte first: 0x01020304 is appended as 01 02 03 04. The shift
// must be signed, since the loop ends at -8.
void put_be32(std::vector<unsigned char>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

// The length counts the body alone, while the CRC covers type and body, hence the start mark after
// the length. The type must have at least four characters.
void put_chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& body) {
    put_be32(out, static_cast<uint32_t>(body.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    put_be32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// Assembles a PNG by hand, with zlib making the image data and the checksums, then has stb_image
// decode it.
TEST(StbImage, DecodesPngWrittenThroughZlib) {
    const int w = 5, h = 3;
    std::vector<unsigned char> raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0); // filter: none
        for (int x = 0; x < w; ++x) {
            // The largest values are 4 * 50 = 200 and 2 * 100 = 200, so nothing wraps in a byte.
            raw.push_back(static_cast<unsigned char>(x * 50));
            raw.push_back(static_cast<unsigned char>(y * 100));
            raw.push_back(static_cast<unsigned char>(x + y));
            raw.push_back(255);
        }
    }
    uLongf packed_size = compressBound(raw.size());
    std::vector<unsigned char> idat(packed_size);
    ASSERT_EQ(compress2(idat.data(), &packed_size, raw.data(), raw.size(), 1), Z_OK);
    // put_chunk takes its length from the vector, so the unused capacity must be cut off first.
    idat.resize(packed_size);

    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<unsigned char> ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA
    put_chunk(png, "IHDR", ihdr);
    put_chunk(png, "IDAT", idat);
    put_chunk(png, "IEND", {});

    int iw = 0, ih = 0, comp = 0;
    // Asking for four channels fixes the output at 4 bytes per pixel, which the offset below
    // relies on.
    unsigned char* px = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &iw, &ih, &comp, 4);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    EXPECT_EQ(iw, w);
    EXPECT_EQ(ih, h);
    // (2 * 5 + 4) * 4 = 56 bytes in, the last pixel: 4 * 50, 2 * 100, 4 + 2 and full alpha.
    const unsigned char* p = px + (2 * w + 4) * 4; // x = 4, y = 2
    EXPECT_EQ(p[0], 200);
    EXPECT_EQ(p[1], 200);
    EXPECT_EQ(p[2], 6);
    EXPECT_EQ(p[3], 255);
    stbi_image_free(px);
}

// ---- glm and FreeType -----------------------------------------------------

TEST(Glm, TransformsAPoint) {
    // The translation applies first: (1, 0) moves to (2, 0), and the quarter turn takes it to (0,
    // 2). In the other order the point would end at (1, 1).
    const glm::mat4 m = glm::translate(glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)),
                                       glm::vec3(1, 0, 0));
    const glm::vec4 p = m * glm::vec4(1, 0, 0, 1);
    EXPECT_NEAR(p.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.y, 2.0f, 1e-6f);
    EXPECT_FLOAT_EQ(glm::dot(glm::vec3(1, 2, 3), glm::vec3(4, 5, 6)), 32.0f);
}

TEST(FreeType, RasterisesAGlyph) {
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(lib, M1_TEST_FONT, 0, &face), 0) << M1_TEST_FONT;
    // A width of 0 means the same as the height, so 32 by 32 pixels.
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 32), 0);
    ASSERT_EQ(FT_Load_Char(face, 'A', FT_LOAD_RENDER), 0);
    // The bitmap lives in the face's glyph slot, so it is valid only until another glyph is loaded
    // or the face is freed.
    const FT_Bitmap& bm = face->glyph->bitmap;
    EXPECT_GT(bm.width, 10u);
    EXPECT_GT(bm.rows, 15u);
    unsigned long ink = 0;
    // Rows are pitch bytes apart, which may be more than the width.
    for (unsigned y = 0; y < bm.rows; ++y)
        for (unsigned x = 0; x < bm.width; ++x) ink += bm.buffer[y * bm.pitch + x];
    // Coverage runs from 0 to 255 per pixel, so this asks for more ink than 20 fully covered
    // pixels.
    EXPECT_GT(ink, 255ul * 20) << "the glyph has no coverage";
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

} // namespace
