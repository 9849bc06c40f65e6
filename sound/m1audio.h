#pragma once
// The sound board beside each main board: a 10 MHz 68000 running the game's
// sound program in 64 KB of work RAM, two MultiPCM sample chips, a YM3438 FM
// chip, a one-byte command latch from the main board and a byte stream back,
// and optionally the digital sound board. Its output is 48 kHz stereo.
//
// The 68000 core keeps one process-wide state, so several boards share it by
// swapping whole contexts: every operation that runs the core first makes its
// board current. All boards of a process must be used from one thread.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <ymfm_opn.h>

#include "sound/dsbz80.h"
#include "sound/multipcm.h"

// A waiting loop of the sound program whose idle passes can be skipped.
struct idle_loop {
    int32_t kind = 0;        // 0 table scan, 1 FM status poll
    uint32_t pc = 0;         // the loop's first instruction
    uint8_t bit = 0;         // table scan: the flag bit tested
    int16_t displacement = 0; // table scan: the flag byte's offset from A4
    int32_t stride = 0;      // table scan: bytes added to A4 per entry
    int32_t cycles_per_pass = 0; // table scan: cycles of one idle pass, 0 until measured
    uint64_t slice_stamp = 0;
    uint64_t write_stamp = 0;
    int32_t last_cycles = 0; // cycles run in the slice at the last hit
    bool next_clear = false; // table scan: the next entry lay in RAM with its flag clear
    // Table scan: A4 and D4 after the last hit; poll: D0-D7, A0-A7 and SR.
    uint32_t registers[17] = {};
};

class m1audio {
public:
    // The 68000's work RAM, F00000-F0FFFF.
    static constexpr uint32_t RAM_BASE = 0xF00000;
    static constexpr uint32_t RAM_SIZE = 0x10000;
    static bool in_ram(uint32_t address) { return address - RAM_BASE < RAM_SIZE; }

    // The YM3438's interface object: passes mode writes and interrupt checks
    // to the chip engine and keeps its two timers in chip clocks, counted
    // down by run() between FM samples.
    class ym_glue : public ymfm::ymfm_interface {
    public:
        ym_glue() : chip(*this) {}
        ym_glue(const ym_glue&) = delete;
        ym_glue& operator=(const ym_glue&) = delete;

        void ymfm_sync_mode_write(uint8_t data) override { m_engine->engine_mode_write(data); }
        void ymfm_sync_check_interrupts() override { m_engine->engine_check_interrupts(); }
        void ymfm_set_timer(uint32_t tnum, int32_t duration_in_clocks) override {
            (tnum == 0 ? timer_a : timer_b) = duration_in_clocks < 0 ? -1 : int64_t{duration_in_clocks};
        }
        void timer_expired(uint32_t tnum) { m_engine->engine_timer_expired(tnum); }

        int64_t timer_a = -1; // chip clocks left, -1 stopped
        int64_t timer_b = -1;
        ymfm::ym3438 chip;
    };

    static constexpr uint32_t CPU_HZ = 10'000'000;
    static constexpr uint32_t FM_HZ = 8'000'000;
    static constexpr uint32_t OUTPUT_HZ = 48'000;
    static constexpr size_t MAX_LOOPS = 255;

    // Keeps references to the images, which must outlive the board. The
    // board becomes current; its owner calls reset() next.
    m1audio(std::vector<uint8_t>& program, std::vector<uint8_t>& samples1, std::vector<uint8_t>& samples2);
    ~m1audio();
    m1audio(const m1audio&) = delete;
    m1audio& operator=(const m1audio&) = delete;

    // Replaces any digital sound board attached before.
    void attach_dsb(const std::vector<uint8_t>& z80_program, const std::vector<uint8_t>& mpeg_data);
    // Loads this board's 68000 context into the core (saving the current one's).
    void activate();
    void reset();
    // Runs the board for that long and appends its 48 kHz interleaved stereo
    // samples to `out`.
    void run(double microseconds, std::vector<int16_t>& out);

    // The 68000's memory map (24-bit addresses).
    uint8_t read8(uint32_t address);
    uint16_t read16(uint32_t address);
    void write8(uint32_t address, uint8_t value);
    void write16(uint32_t address, uint16_t value);
    // Interrupt level 2 while the latch holds a byte, else 0.
    void update_irq();
    // The acknowledge answer: the core's autovector for every level. The
    // core's own acknowledge gives the same answer, so nothing installs it.
    static int irq_ack(int level);

    // Idle-loop skipping.
    void find_idle_loops();
    void watch_loops();
    void watch_hit(uint32_t pc);

    std::vector<uint8_t>& program;
    std::vector<uint8_t>& samples1;
    std::vector<uint8_t>& samples2;
    std::vector<uint8_t> ram;         // F00000-F0FFFF
    std::vector<uint8_t> cpu_context; // this board's 68000 state while another is current
    multipcm_device pcm1;
    multipcm_device pcm2;
    std::unique_ptr<ym_glue> fm;
    std::unique_ptr<dsbz80> dsb;
    uint32_t pcm1_bank = 0;
    uint32_t pcm2_bank = 0;
    float volume1 = 1.0f; // FM, sample chip 1 and the digital sound board
    float volume2 = 1.0f; // sample chip 2
    std::deque<uint8_t> to_sound; // from the main board, not yet latched
    std::deque<uint8_t> to_main;  // to the main board, not yet taken
    int32_t latch = -1;           // -1 empty
    bool skip_control = true;     // the next control write is a mode byte
    uint8_t control = 0;

    // Mixing: carries, the three resampling streams and the chips' scratch.
    double cycle_carry = 0;
    double pcm_owed = 0;
    double fm_owed = 0;
    double out_owed = 0;
    std::vector<float> pcm_left, pcm_right;
    double pcm_pos = 0;
    std::vector<float> fm_left, fm_right;
    double fm_pos = 0;
    std::vector<float> dsb_left, dsb_right;
    double dsb_pos = 0;
    std::vector<int16_t> chip1_left, chip1_right, chip2_left, chip2_right;

    std::vector<idle_loop> loops;
    bool idle_skip = true;
    uint64_t slice_count = 0;
    uint64_t write_count = 0; // every 68000 write and every latch read
    int32_t skipped_in_slice = 0;
    int64_t skipped_total = 0;

private:
    uint8_t program_byte(uint32_t offset) const {
        return offset < program.size() ? program[offset] : uint8_t{0xFF};
    }
    static uint8_t bank_read(const std::vector<uint8_t>& rom, uint32_t bank, uint32_t address);
    // The bank register written at that odd address (a byte there, or a word
    // at the even one below), or null.
    uint32_t* bank_register(uint32_t odd_address) {
        return odd_address == 0xC70001 ? &pcm2_bank : odd_address == 0xC50001 ? &pcm1_bank : nullptr;
    }
};

// The board whose context is loaded in the 68000 core; null when none is.
extern m1audio* current_sound_board;
