// "M1INPUT" input recordings of any bytes: the reader either refuses them
// with a message or gives a recording whose values are all in range.
#include "fuzz/fuzz_target.h"
#include "host/input_recording.h"

#include <cstdlib>
#include <sstream>

std::vector<fuzz::input> fuzz::seeds() {
    const std::string texts[] = {
        "M1INPUT 1 swa 2 1f\n0 0 0 -1 -1 -1 -1 -1 -1 -1 -1 \n1 128 255 0 255 -1 -1 -1 -1 -1 -1 \n",
        "M1INPUT 3 swa 1 ffffffffffffffff -\n0 0 0 -1 -1 -1 -1 -1 -1 -1 -1 4294967295 \n\n",
        "M1INPUT 2 swa 1 0 " + std::string(256, '0') + "\n4 5 6 7 8 9 10 11 12 13 14\n",
    };
    std::vector<input> seeds;
    for (const std::string& text : texts) seeds.emplace_back(text.begin(), text.end());
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    input_recording rec;
    const std::string message = read_input_replay(in, "swa", rec);
    if (!message.empty()) return 0;
    if (rec.frames.empty() || rec.frames.size() > input_recording_max_frames) std::abort();
    if (!rec.eeprom.empty() && rec.eeprom.size() != 128) std::abort();
    for (const input_frame& f : rec.frames)
        for (int32_t a : f.analog)
            if (a < -1 || a > 255) std::abort();
    return 0;
}
