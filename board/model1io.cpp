#include "board/model1io.h"

#include <algorithm>

namespace {

std::vector<uint8_t> padded(const std::vector<uint8_t>& image, size_t size) {
    std::vector<uint8_t> rom(size, 0xFF);
    std::copy_n(image.begin(), std::min(size, image.size()), rom.begin());
    return rom;
}

void blank_eeprom(model1io_inputs& inputs) { std::fill(std::begin(inputs.eeprom), std::end(inputs.eeprom), 0xFFFF); }

} // namespace

model1io::model1io(const std::vector<uint8_t>& image, uint8_t* shared)
    : rom(padded(image, 0x10000)), ram(0x2000), shared_ram(shared) {
    blank_eeprom(inputs);
}

void model1io::reset() {}
void model1io::run(double) {}

model1io2::model1io2(const std::vector<uint8_t>& image, uint8_t* shared)
    : rom(padded(image, 0x8000)), ram(0x2000), shared_ram(shared) {
    blank_eeprom(inputs);
}

void model1io2::reset() {
    std::fill(ram.begin(), ram.end(), 0);
    inputs.output_latch = 0;
}
void model1io2::run(double) {}
