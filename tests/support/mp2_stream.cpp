/*
 * Synthesises a repeatable PCM signal and has a command line encoder turn it into Layer II bytes.
 * The samples go into a temporary raw file, the encoder writes a second file, and that is read
 * back before both are removed.
 */
#include "tests/support/mp2_stream.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <unistd.h>

namespace test_support {

std::vector<int16_t> mp2_test_signal(int rate, int channels, double seconds) {
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
    uint32_t noise = 12345;
    for (size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        for (int c = 0; c < channels; ++c) {
            const double base = c == 0 ? 440.0 : 660.0;
            // With the noise the amplitudes add up to at most 0.57, about 18678 of 32767, so no
            // sample overflows int16_t. The sweep's phase grows with t squared, so its pitch
            // climbs from 200 Hz to 12200 Hz at the end, not to 6200.
            double v = 0.30 * std::sin(2 * std::numbers::pi * base * t) +
                       0.15 * std::sin(2 * std::numbers::pi * base * 3.7 * t) +
                       0.10 * std::sin(2 * std::numbers::pi * (200.0 + 6000.0 * t / seconds) * t);
            // The unsigned product wraps by design. The fixed start value repeats the same noise
            // in each run, and the top 24 bits scale to -1 up to just below 1.
            noise = noise * 1664525u + 1013904223u;
            v += 0.02 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
            pcm[n * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int16_t>(std::lround(v * 32767.0));
        }
    }
    return pcm;
}

std::string describe(const mp2_encoding& e) {
    std::string s = e.encoder == mp2_encoding::twolame ? "twolame " : "ffmpeg ";
    s += std::to_string(e.rate) + " Hz ";
    s += e.channels == 1 ? "mono" : e.mode == 'j' ? "joint stereo" : e.mode == 'd' ? "dual channel" : "stereo";
    s += " " + std::to_string(e.kbps) + " kbit/s";
    if (e.crc) s += " with CRC";
    return s;
}

std::vector<uint8_t> encode_mp2(const mp2_encoding& e, const std::vector<int16_t>& pcm, std::string& error) {
    static std::atomic<int> serial{0};
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path();
    // The process id and the atomic counter keep names apart between processes and threads that
    // encode at once.
    const std::string stem = "m1-mp2-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    const fs::path raw = dir / (stem + ".raw"), out = dir / (stem + ".mp2");
    {
        // Leaving this block closes the file, so the samples are written out before the encoder
        // reads them.
        std::ofstream f(raw, std::ios::binary);
        f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    }
    std::string command;
    if (e.encoder == mp2_encoding::twolame) {
        // One channel overrides the mode, whose default is stereo.
        const char mode = e.channels == 1 ? 'm' : e.mode;
        command = "twolame --quiet -r -s " + std::to_string(e.rate) + " -N " + std::to_string(e.channels) +
                  " -m " + std::string(1, mode) + " -b " + std::to_string(e.kbps) + (e.crc ? " -p" : "") + " '" +
                  raw.string() + "' '" + out.string() + "'";
    } else {
        command = "ffmpeg -nostdin -loglevel error -y -f s16le -ar " + std::to_string(e.rate) + " -ac " +
                  std::to_string(e.channels) + " -i '" + raw.string() + "' -c:a mp2 -b:a " +
                  std::to_string(e.kbps) + "k -f mp2 '" + out.string() + "'";
    }
    const int status = std::system((command + " 2>&1").c_str());
    std::vector<uint8_t> bytes;
    if (status == 0) {
        std::ifstream f(out, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Catches a failed command as well as one that succeeded with no output.
    if (bytes.empty()) error = "could not run: " + command;
    std::error_code ec;
    fs::remove(raw, ec);
    fs::remove(out, ec);
    return bytes;
}

} // namespace test_support
