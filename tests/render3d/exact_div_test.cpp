// The kernels' integer division against the CPU's IEEE single division, bit
// for bit: ties to even, results that become subnormal or overflow, subnormal
// operands, signs and zeros, and a spread of ordinary values.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "exact_div_probe.h"
#include "tests/support/gpu_compute.h"

namespace {

// Runs the probe kernel over the pairs on a device of its own.
std::vector<uint32_t> divide_on_gpu(const std::vector<float>& pairs, std::string& why) {
    // Has to come before the video subsystem starts; the offscreen driver needs no display.
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
        why = SDL_GetError();
        return {};
    }
    struct video {
        // Shuts the video subsystem down on every return from here on, including the early one
        // when no device can be created.
        ~video() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
    } keep;
    SDL_GPUDevice* device = SDL_CreateGPUDevice(SDL_GPU_SHADERFORMAT_SPIRV, false, nullptr);
    if (!device) {
        why = SDL_GetError();
        return {};
    }
    // Two floats make one pair, so the input takes 8 bytes per division and the result 4.
    const Uint32 count = Uint32(pairs.size() / 2);
    SDL_GPUComputePipeline* pipe =
        test_support::make_compute_pipeline(device, exact_div_probe, sizeof(exact_div_probe), {1, 1, 1});
    SDL_GPUBufferCreateInfo in_info{SDL_GPU_BUFFERUSAGE_COMPUTE_STORAGE_READ, count * 8, 0};
    SDL_GPUBufferCreateInfo out_info{SDL_GPU_BUFFERUSAGE_COMPUTE_STORAGE_WRITE | SDL_GPU_BUFFERUSAGE_COMPUTE_STORAGE_READ,
                                     count * 4, 0};
    SDL_GPUBuffer* in = SDL_CreateGPUBuffer(device, &in_info);
    SDL_GPUBuffer* out = SDL_CreateGPUBuffer(device, &out_info);
    SDL_GPUTransferBufferCreateInfo up_info{SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, count * 8, 0};
    SDL_GPUTransferBufferCreateInfo down_info{SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, count * 4, 0};
    SDL_GPUTransferBuffer* up = SDL_CreateGPUTransferBuffer(device, &up_info);
    SDL_GPUTransferBuffer* down = SDL_CreateGPUTransferBuffer(device, &down_info);
    // The mapped memory is filled before unmapping, and the upload recorded below copies it into
    // the input buffer.
    std::memcpy(SDL_MapGPUTransferBuffer(device, up, false), pairs.data(), count * 8);
    SDL_UnmapGPUTransferBuffer(device, up);

    SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(device);
    // Upload, dispatch and download go into one command buffer in this order, each in a pass that
    // ends before the next begins.
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(cmd);
    SDL_GPUTransferBufferLocation from{up, 0};
    SDL_GPUBufferRegion to{in, 0, count * 8};
    SDL_UploadToGPUBuffer(copy, &from, &to, false);
    SDL_EndGPUCopyPass(copy);
    // SDL takes writable buffers when the compute pass begins, while the read-only input is bound
    // inside the pass.
    SDL_GPUStorageBufferReadWriteBinding rw{out, false, 0, 0, 0};
    SDL_GPUComputePass* pass = SDL_BeginGPUComputePass(cmd, nullptr, 0, &rw, 1);
    SDL_BindGPUComputePipeline(pass, pipe);
    SDL_BindGPUComputeStorageBuffers(pass, 0, &in, 1);
    // The kernel gets the number of pairs, because the last group may reach past the end of the
    // data.
    const uint32_t params[4] = {count, 0, 0, 0};
    SDL_PushGPUComputeUniformData(cmd, 0, params, sizeof(params));
    // Rounds up to whole groups of 64, so 65 pairs need two groups.
    SDL_DispatchGPUCompute(pass, (count + 63) / 64, 1, 1);
    SDL_EndGPUComputePass(pass);
    copy = SDL_BeginGPUCopyPass(cmd);
    SDL_GPUBufferRegion result{out, 0, count * 4};
    SDL_GPUTransferBufferLocation back{down, 0};
    SDL_DownloadFromGPUBuffer(copy, &result, &back);
    SDL_EndGPUCopyPass(copy);
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(cmd);
    // The download buffer holds the quotients only once the GPU has finished, so mapping it must
    // wait for the fence.
    SDL_WaitForGPUFences(device, true, &fence, 1);
    SDL_ReleaseGPUFence(device, fence);
    std::vector<uint32_t> quotients(count);
    std::memcpy(quotients.data(), SDL_MapGPUTransferBuffer(device, down, false), count * 4);
    SDL_UnmapGPUTransferBuffer(device, down);
    SDL_ReleaseGPUTransferBuffer(device, up);
    SDL_ReleaseGPUTransferBuffer(device, down);
    SDL_ReleaseGPUBuffer(device, in);
    SDL_ReleaseGPUBuffer(device, out);
    SDL_ReleaseGPUComputePipeline(device, pipe);
    // The device goes before the guard above closes the video subsystem, after the resources made
    // from it.
    SDL_DestroyGPUDevice(device);
    return quotients;
}

// Collects chosen edge cases and seeded random pairs, divides them all in one dispatch and
// compares the result bits with the CPU's.
TEST(gpu3d_exact_div, equals_the_cpu_division_bit_for_bit) {
    std::vector<float> pairs;
    auto add = [&](float a, float b) {
        pairs.push_back(a);
        pairs.push_back(b);
    };
    const float tiny = std::bit_cast<float>(1u);  // the smallest subnormal
    // Exact ties: 1 + 2^-24 halves to a tie between two neighbours.
    add(std::bit_cast<float>(0x3F800001u), 2.0f);
    add(std::bit_cast<float>(0x3F800003u), 2.0f);
    add(1.0f, 3.0f);
    add(2.0f, 3.0f);
    add(-7.0f, 3.0f);
    // The three zero cases give +0, -0 and -0, which only a comparison of bits can tell apart.
    add(0.0f, 5.0f);
    add(-0.0f, 5.0f);
    add(0.0f, -5.0f);
    add(FLT_MIN, 3.0f);           // a subnormal result
    add(FLT_MIN, 1e10f);          // deep into subnormals
    add(tiny, 2.0f);              // rounds to zero or the smallest, by ties
    // The exact result is 1.5 times the smallest subnormal, a tie that goes to the even neighbour,
    // twice the smallest.
    add(tiny * 3, 2.0f);
    add(1e-30f, 1e20f);           // below every subnormal
    add(FLT_MAX, 0.5f);           // overflows to infinity
    // The divisor is 1 - 2^-24, so the exact quotient is 2^128, just past the largest float, and
    // becomes infinity.
    add(FLT_MAX, 1.0f - FLT_EPSILON / 2);
    add(tiny, tiny);
    add(tiny * 5, 1e-40f);
    // The divisor is subnormal and the quotient overflows.
    add(3e38f, 1e-38f);
    std::mt19937 rng(33);
    std::uniform_real_distribution<float> coord(-2e7f, 2e7f), small(-4.0f, 4.0f);
    for (int i = 0; i < 20000; ++i) {
        float b = i % 2 ? coord(rng) : small(rng);
        // Division by zero is kept out of the comparison.
        if (b == 0.0f) b = 1.0f;
        add(i % 3 ? coord(rng) * small(rng) : small(rng), b);
    }
    for (int i = 0; i < 5000; ++i) {
        // Any finite bit patterns, subnormals included.
        float a = std::bit_cast<float>(uint32_t(rng()) & 0xFF7FFFFFu);
        // The mask clears the lowest exponent bit, so the exponent cannot be all ones and neither
        // infinity nor NaN appears. A zero divisor is still possible and is skipped below.
        float b = std::bit_cast<float>(uint32_t(rng()) & 0xFF7FFFFFu);
        if (!std::isfinite(a) || !std::isfinite(b) || b == 0.0f) continue;
        add(a, b);
    }
    std::string why;
    const std::vector<uint32_t> got = divide_on_gpu(pairs, why);
    // The pair list is never empty, so an empty result means that no device could be set up.
    if (got.empty()) GTEST_SKIP() << "no Vulkan device: " << why;
    int wrong = 0;
    // Stops after ten mismatches to keep the log readable.
    for (size_t i = 0; i < got.size() && wrong < 10; ++i) {
        // Volatile keeps the compiler from folding the division, so the CPU carries it out at run
        // time.
        volatile float a = pairs[2 * i], b = pairs[2 * i + 1];
        const float want = a / b;
        if (got[i] != std::bit_cast<uint32_t>(want)) {
            ++wrong;
            ADD_FAILURE() << std::hexfloat << a << " / " << b << ": gpu " << std::bit_cast<float>(got[i]) << " cpu "
                          << want;
        }
    }
}

} // namespace
