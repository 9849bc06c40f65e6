/*
 * Keeps references to the three ROM vectors, which must outlive it; reset and run do nothing,
 * leaving queues and output untouched.
 */
#include "board/m1audio.h"

m1audio::m1audio(std::vector<uint8_t>& program_image, std::vector<uint8_t>& samples1_image,
                 std::vector<uint8_t>& samples2_image)
    : program(program_image), samples1(samples1_image), samples2(samples2_image) {}

void m1audio::attach_dsb(const std::vector<uint8_t>&, const std::vector<uint8_t>&) { has_dsb = true; }
void m1audio::reset() {}
void m1audio::run(double, std::vector<int16_t>&) {}
