// The sound board's time slice: the 68000, then the sample chips, the FM chip
// and the digital sound board each make their whole samples for the stretch
// (fractions carried), and the three streams are read back at 48 kHz by
// linear interpolation, summed and clamped.
#include <algorithm>

#include "lib/m68k/m68k.h"
#include "sound/m1audio.h"

namespace {

// Linear interpolation at `position` source samples from the stream's first
// stored sample; past the last one the last is held, an empty stream is
// silent.
float sample_at(const std::vector<float>& stream, double position) {
    if (stream.empty()) return 0.0f;
    const size_t k = static_cast<size_t>(position);
    const float f = static_cast<float>(position - static_cast<double>(k));
    const size_t last = stream.size() - 1;
    const float a = stream[std::min(k, last)];
    const float b = stream[std::min(k + 1, last)];
    return a + f * (b - a);
}

// Drops the samples the read position has passed, always keeping the last
// one so the next call can interpolate from it.
void consume(std::vector<float>& left, std::vector<float>& right, double& position, double step, int n) {
    position += step * n;
    size_t whole = position >= 1.0 ? static_cast<size_t>(position) : 0;
    whole = std::min(whole, left.empty() ? size_t{0} : left.size() - 1);
    left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(whole));
    right.erase(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(whole));
    position -= static_cast<double>(whole);
}

int16_t clamp_sample(float value) {
    if (value > 32767.0f) return 32767;
    if (value < -32768.0f) return -32768;
    return static_cast<int16_t>(value);
}

} // namespace

void m1audio::run(double microseconds, std::vector<int16_t>& out) {
    activate();

    // At most one link byte enters the latch per call; the interrupt is
    // pending before the slice begins.
    if (latch < 0 && !to_sound.empty()) {
        latch = to_sound.front();
        to_sound.pop_front();
        m68k_set_irq(M68K_IRQ_2);
    }

    // Cycles cut by idle-loop skipping count as time that passed; the core's
    // overshoot is paid back by the next call.
    const double x = static_cast<double>(CPU_HZ) * microseconds / 1'000'000.0 + cycle_carry;
    const int budget = static_cast<int>(x);
    watch_loops();
    ++slice_count;
    skipped_in_slice = 0;
    const int ran = m68k_execute(budget);
    cycle_carry = x - (ran + skipped_in_slice);

    const float pcm_rate = pcm1.rate;
    const uint32_t fm_rate = FM_HZ / (fm->chip.debug_engine()->clock_prescale() * 24);
    pcm_owed += microseconds * double{pcm_rate} / 1'000'000.0;
    fm_owed += microseconds * static_cast<double>(fm_rate) / 1'000'000.0;
    const int pcm_count = static_cast<int>(pcm_owed);
    const int fm_count = static_cast<int>(fm_owed);
    pcm_owed -= pcm_count;
    fm_owed -= fm_count;

    if (pcm_count > 0) {
        const size_t c = static_cast<size_t>(pcm_count);
        chip1_left.resize(c);
        chip1_right.resize(c);
        chip2_left.resize(c);
        chip2_right.resize(c);
        pcm1.generate(chip1_left.data(), chip1_right.data(), pcm_count);
        pcm2.generate(chip2_left.data(), chip2_right.data(), pcm_count);
        for (size_t i = 0; i < c; ++i) {
            pcm_left.push_back((chip1_left[i] * volume1 + chip2_left[i] * volume2) * 0.5f);
            pcm_right.push_back((chip1_right[i] * volume1 + chip2_right[i] * volume2) * 0.5f);
        }
    }

    if (fm_count > 0) {
        // The timers count in chip clocks, one FM sample at a time, so the
        // status the program polls changes only between slices.
        const int64_t step = static_cast<int64_t>(static_cast<double>(FM_HZ) / fm_rate);
        const float gain = volume1 * 0.3f;
        for (int i = 0; i < fm_count; ++i) {
            ymfm::ym3438::output_data frame;
            fm->chip.generate(&frame, 1);
            int64_t* timers[2] = {&fm->timer_a, &fm->timer_b};
            for (uint32_t t = 0; t < 2; ++t) {
                int64_t& timer = *timers[t];
                if (timer < 0) continue;
                timer -= step;
                if (timer < 0) {
                    timer = -1;
                    fm->timer_expired(t);
                }
            }
            fm_left.push_back(static_cast<float>(frame.data[0]) * gain);
            fm_right.push_back(static_cast<float>(frame.data[1]) * gain);
        }
    }

    if (dsb) {
        const size_t first = dsb_left.size();
        dsb->run(microseconds, dsb_left, dsb_right);
        for (size_t i = first; i < dsb_left.size(); ++i) dsb_left[i] *= volume1;
        for (size_t i = first; i < dsb_right.size(); ++i) dsb_right[i] *= volume1;
    }

    // 41 us at 48 kHz is 1.968 samples, which has no exact binary form: the
    // owed fraction then creeps up to 0.99999999999997 instead of 1 and each
    // thousandth sample would come one call late. A nudge far below one
    // sample lets whole samples count when they are due; the owed fraction
    // may go a hair below zero, which the next call absorbs.
    constexpr double whole_sample_slack = 1e-9;
    const double y = microseconds * static_cast<double>(OUTPUT_HZ) / 1'000'000.0 + out_owed;
    const int n = std::max(0, static_cast<int>(y + whole_sample_slack));
    out_owed = y - n;
    const double pcm_step = double{pcm_rate} / OUTPUT_HZ;
    const double fm_step = static_cast<double>(fm_rate) / OUTPUT_HZ;
    const double dsb_step = 32'000.0 / OUTPUT_HZ;

    for (int j = 0; j < n; ++j) {
        const double pcm_at = pcm_step * j + pcm_pos;
        const double fm_at = fm_step * j + fm_pos;
        float left = sample_at(pcm_left, pcm_at) + sample_at(fm_left, fm_at);
        float right = sample_at(pcm_right, pcm_at) + sample_at(fm_right, fm_at);
        if (dsb) {
            const double dsb_at = dsb_step * j + dsb_pos;
            left += sample_at(dsb_left, dsb_at);
            right += sample_at(dsb_right, dsb_at);
        }
        out.push_back(clamp_sample(left));
        out.push_back(clamp_sample(right));
    }

    consume(pcm_left, pcm_right, pcm_pos, pcm_step, n);
    consume(fm_left, fm_right, fm_pos, fm_step, n);
    if (dsb) consume(dsb_left, dsb_right, dsb_pos, dsb_step, n);
}
