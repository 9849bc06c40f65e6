/*
 * Brings a machine from reset to the point where the host starts showing it. The boot word is
 * cleared after the reset and before any frame runs; PC-style play then runs the boot with frame
 * output off.
 */
#include "host/boot.h"

#include "board/model1.h"
#include "game/vr/game_host.h"
#include "host/scene_change.h"
#include "rec/runtime.h"

void clear_boot_word(model1& m) {
    const auto& boot_word = m.profile->boot_word;
    if (boot_word && *boot_word + 4 <= m.work_ram.size())
        for (uint32_t k = 0; k < 4; ++k) m.work_ram[*boot_word + k] = 0;
}

void boot_machine(const boot_record& r) {
    model1& m = r.machine;
    m.reset();
    if (r.interpreted && !*r.interpreted) rec::attach(m.cpu, m.game_id);
    clear_boot_word(m);
    const auto& boot_word = m.profile->boot_word;
    uint64_t hidden = 0;
    if (r.pc_play_style) {
        m.frame_output = false;
        // Without a boot word no hidden frame runs. The frame limit ends a boot that never
        // finishes, and after_boot follows either way.
        if (boot_word)
            while (!m.past_boot() && hidden < most_boot_frames) {
                m.run_frame();
                ++hidden;
            }
        r.game.after_boot();
        m.frame_output = true;
        // The boot's sound is never heard.
        m.samples.clear();
    }
    if (r.hidden_frames) *r.hidden_frames = hidden;
    if (r.tracker) {
        *r.tracker = {};
        r.tracker->hold = true;
        r.tracker->counter = 1;
    }
}
