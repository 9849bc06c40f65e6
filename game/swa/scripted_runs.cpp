/*
 * Drives a run with stick, coin and button inputs worked out from the frame number, adding
 * feedback from the picture or from game RAM in two scenarios, and follows the run's progress in
 * RAM. machine_inputs builds on frame_inputs, whose wander state advances as it is called, so
 * frames must be asked for once each and in order. check_frame takes one snapshot of RAM, latches
 * checkpoints in sequence and returns a message on failure; verdict judges the latched marks at
 * the end. The continue scenario's input steps also leave notes that its checks rely on, so input
 * and checking share state.
 */
#include "game/swa/scripted_runs.h"

#include "board/model1.h"
#include "game/recorded_play.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace game::swa {

namespace {

// Game RAM the play reads (V60 addresses in the 64 KB RAM at 0x400000).
constexpr uint32_t play_mode_address = 0x40F008;
constexpr uint32_t play_sub_mode_address = 0x40F009;
constexpr uint32_t play_time_address = 0x40F334;  // 1/30 s; 0xFFFF when no clock runs
// Both scores are 32-bit packed decimal, one digit per four bits, with all ones standing for no
// score.
constexpr uint32_t pilot_score_address = 0x40F410;
constexpr uint32_t gunner_score_address = 0x40F510;
constexpr uint32_t credits_address = 0x40F0E0;
constexpr uint32_t gunner_aim_x_address = 0x40F340;
constexpr uint32_t gunner_aim_y_address = 0x40F342;
constexpr uint32_t pilot_table_address = 0x40F100;   // "PILOT": 10 entries of 8 bytes
constexpr uint32_t crew_table_address = 0x40F150;    // "PILOT & GUNNER": 10 entries of 12 bytes
// The two tables lie back to back: 10 x 8 + 10 x 12 = 200 bytes, and 0x40F100 + 80 is 0x40F150.
// One copy from the pilot table therefore covers both.
constexpr std::size_t rankings_bytes = 200;
constexpr uint16_t no_clock = 0xFFFF;

// Modes and sub-modes the checks tell apart.
constexpr uint8_t mode_attract = 1, mode_game = 13, mode_game_over = 14;
constexpr uint8_t sub_briefing = 3, sub_objective = 4, sub_next_stage = 5, sub_flying = 1;
constexpr uint8_t sub_failed = 11, sub_continue_offer = 12;

// Analog channels and button bits.
constexpr int pilot_x = 0, pilot_y = 1, throttle_channel = 2, gunner_x = 4, gunner_y = 5;
constexpr uint8_t coin_bit = 0x01, start_bit = 0x10;
// These go in buttons[1], while coin and start go in buttons[0], so the shared value 0x01 does not
// clash.
constexpr uint8_t pilot_laser = 0x01, pilot_torpedo = 0x02, gunner_laser = 0x04, gunner_torpedo = 0x08;

// Addresses must be 0x400000 or higher; a lower one would wrap round to a huge offset.
uint32_t swa_ram_offset(uint32_t address) { return address - 0x400000; }
uint8_t swa_ram8(const model1& m, uint32_t address) { return m.backup_ram[swa_ram_offset(address)]; }
// Low byte first: bytes 0x08, 0x07 read as 0x0708, which is 1800, or 60 seconds on the clock.
uint16_t swa_ram16(const model1& m, uint32_t address) {
    const uint32_t o = swa_ram_offset(address);
    return uint16_t(m.backup_ram[o] | m.backup_ram[o + 1] << 8);
}
uint32_t swa_ram32(const model1& m, uint32_t address) {
    return uint32_t(swa_ram16(m, address)) | uint32_t(swa_ram16(m, address + 2)) << 16;
}
// A score as the checks use it: "none" (all ones) counts as 0.
uint32_t score_or_zero(uint32_t score) { return score == 0xFFFFFFFFu ? 0 : score; }
bool scored(uint32_t score) { return score != 0 && score != 0xFFFFFFFFu; }

// Wraps modulo 2^32. The low bits of such a generator repeat after short periods, so the callers
// take theirs from bit 16 up.
constexpr uint32_t lcg_next(uint32_t s) { return 1103515245u * s + 12345u; }

struct swa_flags {
    bool gunner = false, training = false, continued = false, progression = false;
};

// What the game shows in one frame, read once.
struct swa_view {
    uint8_t mode = 0, sub_mode = 0, credits = 0;
    uint16_t clock = 0;
    uint32_t pilot = 0, gunner = 0;
    // The sub-mode alone is not enough: the offer counts only while no clock runs.
    bool offer_screen() const { return mode == mode_game && sub_mode == sub_continue_offer && clock == no_clock; }
    bool live_clock() const { return clock != 0 && clock != no_clock; }

    static swa_view of(const model1& m) {
        swa_view v;
        v.mode = swa_ram8(m, play_mode_address);
        v.sub_mode = swa_ram8(m, play_sub_mode_address);
        v.credits = swa_ram8(m, credits_address);
        v.clock = swa_ram16(m, play_time_address);
        v.pilot = swa_ram32(m, pilot_score_address);
        v.gunner = swa_ram32(m, gunner_score_address);
        return v;
    }
};

// Both ends count, so within(n, 1300, 1305) holds a button for six frames.
bool within(int n, int first, int last) { return n >= first && n <= last; }

class play final : public game::auto_play {
public:
    // The multiplier is odd, so different seeds give different starting states; seed 0 starts at
    // 1.
    play(swa_flags flags, unsigned seed, bool checked)
        : flags_(flags), random_(seed * 0x9E3779B1u + 1u), checked_(checked) {}

    // Up to frame 1599 the result depends on n and the flags alone. After that the progression run
    // adds the stored aim, and the other runs add the wander state, which this call moves on.
    input_frame frame_inputs(int n) override {
        input_frame in;  // neutral
        const bool gunner = flags_.gunner;
        if (gunner) {
            in.analog[gunner_x] = in.analog[gunner_y] = 127;
            if (n >= 3700) {
                // Left, right, up and down for 120 frames each, over and over.
                const int t = n - 3700;
                // One round takes 480 frames. At n = 3940, t is 240: t / 240 = 1 picks the
                // vertical channel and t / 120 = 2 is even, giving 27; at n = 4060 the same
                // channel gets 227.
                in.analog[(t / 240) % 2 == 0 ? gunner_x : gunner_y] = (t / 120) % 2 == 0 ? 27 : 227;
            }
        }
        // The gaps between the presses release the button, so each coin is a press of its own; a
        // gunner run puts in a third.
        if (within(n, 1300, 1305) || within(n, 1340, 1345) || (gunner && within(n, 1380, 1385)))
            in.buttons[0] |= coin_bit;
        if (within(n, 1400, 1405) || within(n, 1490, 1495) || within(n, 1560, 1565)) in.buttons[0] |= start_bit;
        if (n < 1600) {
            // The pull is the one input that sets a training run apart from the plain one. It
            // falls between the second and third start presses, the gunner's between the first and
            // second, so moving a start press means moving these too.
            const bool pull = (flags_.training && within(n, 1510, 1539)) || (gunner && within(n, 1420, 1469));
            in.analog[pilot_x] = 127;
            in.analog[pilot_y] = pull ? 227 : 127;
            return in;
        }
        if (flags_.progression) {
            in.analog[pilot_x] = in.analog[pilot_y] = 127;
            in.analog[throttle_channel] = 28;
            in.analog[gunner_x] = aim_[0];
            in.analog[gunner_y] = aim_[1];
            // 5 holds both lasers; 15 adds both torpedoes for the first 6 frames of every 90.
            in.buttons[1] = n % 90 < 6 ? 15 : 5;
            return in;
        }
        // The first wander frame draws at once, since the next change starts at 0. The number and
        // order of draws fix the whole course for a seed, so an added draw changes everything
        // after it.
        if (n >= next_wander_change_) {
            const uint32_t s1 = lcg_next(random_), s2 = lcg_next(s1), s3 = lcg_next(s2);
            // 201 values from 27 up give 27 to 227, the same range as the gunner's stick.
            wander_target_[0] = int((s1 >> 16) % 201) + 27;
            wander_target_[1] = int((s2 >> 16) % 201) + 27;
            uint32_t last = s3;
            // About one change in three also moves the throttle, to 28 to 128. Its extra draw
            // becomes `last`, so the generator carries on from there and does not reuse the value.
            if ((s3 >> 16) % 3 == 0) {
                last = lcg_next(s3);
                throttle_ = int((last >> 16) % 101) + 28;
            }
            random_ = lcg_next(last);
            // The next change comes 60 to 119 frames later.
            next_wander_change_ = n + 60 + int((random_ >> 16) % 60);
        }
        // Each frame covers an eighth of the remaining way: from 127 towards 227 the stick goes to
        // 139, then 150. The truncation stops it once it is within 7 of the target, so it never
        // overshoots.
        for (int a = 0; a < 2; ++a) wander_[a] += (wander_target_[a] - wander_[a]) / 8;  // truncates toward 0
        in.analog[pilot_x] = wander_[0];
        in.analog[pilot_y] = wander_[1];
        in.analog[throttle_channel] = throttle_;
        // Eight frames on, eight off; the gunner's laser below takes the other half.
        if (n & 8) in.buttons[1] |= pilot_laser;
        if ((n - 1600) % 300 <= 5) in.buttons[1] |= pilot_torpedo;
        if (gunner) {
            if (!(n & 8)) in.buttons[1] |= gunner_laser;
            // With 1450 in place of 1600 the gunner's torpedoes fall midway between the pilot's:
            // 1750 and 2050 against 1600, 1900 and 2200.
            if ((n - 1450) % 300 <= 5) in.buttons[1] |= gunner_torpedo;
        }
        return in;
    }

    // The aim is refreshed every fourth frame from 3301, before frame_inputs reads it.
    // drive_continue comes last because it overrides sticks and buttons already filled in.
    input_frame machine_inputs(int n, model1& m) override {
        if (flags_.progression && n >= 3301 && (n - 1) % 4 == 0) aim_at_target(m.frame_picture);
        input_frame in = frame_inputs(n);
        if (flags_.continued) drive_continue(n, m, in);
        return in;
    }

    // An empty string means carry on. The view and frame number are stored first because reach
    // prints them.
    std::string check_frame(int n, model1& m) override {
        if (!checked_) return "";
        view_ = swa_view::of(m);
        const swa_view& v = view_;
        frame_ = n;
        // The rankings are copied before this run has a result to enter. Reaching `credited_`
        // closes the branch, so the copy is not overwritten later.
        if (!credited_ && n >= 1300 && v.mode == mode_game) {
            std::copy_n(m.backup_ram.begin() + swa_ram_offset(pilot_table_address), rankings_bytes, rankings_.begin());
            reach(credited_, "credited");
        }
        if (credited_ && !flight_) {
            // Whole seconds are compared, so any clock from 5400 to 5429 passes as 180; 3600 to
            // 3629 passes as 120.
            if (flags_.training ? v.clock / 30 == 120 : v.clock / 30 == 180)
                reach(clock_, flags_.training ? "Training (120-second clock)" : "Rebel Attack (180-second clock)");
            if (v.live_clock()) {
                // Flight needs a live clock lower than the last live one. Readings of 0 and of no
                // clock are skipped, so neither looks like a countdown.
                if (last_clock_ != 0 && v.clock < last_clock_) reach(flight_, "flight (time counting down)");
                last_clock_ = v.clock;
            }
        }
        if (flight_) {
            if (scored(v.pilot)) reach(pilot_hit_, "pilot's first hit");
            if (flags_.gunner && scored(v.gunner)) reach(gunner_hit_, "gunner's first hit");
        }
        if (flags_.progression) return check_progression(v);
        // The directions add up over many frames; 15 means all four bits are set. The RAM words
        // are signed, so 0xF000 is -4096 and counts as below -4000.
        if (flags_.gunner && flight_ && !game_over_) {
            const int16_t horizontal = int16_t(swa_ram16(m, gunner_aim_x_address));
            const int16_t vertical = int16_t(swa_ram16(m, gunner_aim_y_address));
            if (vertical < -4000) aim_bits_ |= 1;
            if (vertical > 4000) aim_bits_ |= 2;
            if (horizontal <= -3001) aim_bits_ |= 4;
            if (horizontal > 3000) aim_bits_ |= 8;
            if (aim_bits_ == 15) reach(aimed_, "gunner aimed in all four directions");
        }
        // drive_continue sets the offer frame, so these checks start only in a run driven through
        // machine_inputs.
        if (flags_.continued && offer_frame_ != 0)
            if (std::string failure = check_continue(v); !failure.empty()) return failure;
        // The scores are kept at the first game-over frame, for comparison with the rankings once
        // attract mode returns.
        if (flight_ && !game_over_ && v.mode == mode_game_over) {
            if (flags_.continued && !finished_) return "SWA continue: game over before the continued attempt finished";
            reach(game_over_, "game over");
            final_scores_[0] = score_or_zero(v.pilot);
            final_scores_[1] = score_or_zero(v.gunner);
            return "";
        }
        if (game_over_ && !attract_ && v.mode == mode_attract) {
            if (std::string failure = check_rankings(m); !failure.empty()) return failure;
        }
        if (game_over_ && v.mode == mode_game) return "SWA started another game after game over";
        return "";
    }

    std::string verdict() override {
        if (!checked_) return "";
        if (flags_.progression)
            return credited_ && clock_ && flight_ && pilot_hit_ && gunner_hit_ && briefing_seen_ && objective_done_ &&
                           next_stage_ && next_stage_flight_
                       ? ""
                       : "SWA progression did not complete the opening objective and enter next-stage flight";
        // Training is excused the rankings entry because check_rankings leaves that mark unset
        // there and demands unchanged tables instead.
        if (!(credited_ && clock_ && flight_ && pilot_hit_ && game_over_ && (flags_.training || rankings_entry_) &&
              attract_))
            return "SWA scenario did not reach every required checkpoint";
        if (flags_.gunner && !gunner_hit_) return "SWA gunner scenario: the Gunner never scored";
        if (flags_.gunner && !aimed_) return "SWA gunner scenario: the Gunner did not aim in all four directions";
        if (flags_.continued && !(continued_attempt_ && continued_flight_ && continued_hit_ && second_offer_))
            return "SWA continue scenario did not resume, score and finish a second attempt";
        return "";
    }

    int frame_budget() override {
        if (!checked_) return 0;
        return flags_.progression ? 10000 : flags_.continued ? 36000 : 22000;
    }

private:
    // Reports a checkpoint the first time it is reached.
    void reach(bool& mark, const char* name) {
        // Marks are latched, so callers may repeat the call on every frame while their condition
        // holds, and one line is printed.
        if (mark) return;
        mark = true;
        const uint16_t clock = view_.clock;
        // Scores are printed in hexadecimal because they hold packed decimal digits: 0x1200 reads
        // as 1200.
        std::printf("SWA scenario reached: %s (frame %d, time %u, pilot %x, gunner %x)\n", name, frame_,
                    clock == no_clock ? 0u : unsigned(clock) / 30, score_or_zero(view_.pilot),
                    score_or_zero(view_.gunner));
        std::fflush(stdout);
    }

    // The aim at the bluest thing nearest the centre of the last picture,
    // seen through the game's 496 x 384 grid; the centre with nothing there.
    void aim_at_target(const bitmap_rgb32& picture) {
        // This centre turns into 127 on both sticks, so an empty picture or one with no match
        // recentres the aim.
        int best_i = 191, best_j = 248;
        const int64_t w = picture.width, h = picture.height;
        if (w > 0 && h > 0 && picture.pixels.size() >= std::size_t(w * h)) {
            int64_t best = -1;
            // Columns 105 and 389 correspond to the stick's ends, 227 and 27.
            for (int i = 75; i <= 274; ++i)
                for (int j = 105; j <= 389; ++j) {
                    // Scales the grid to the real picture: at 992 x 768, grid row 100 and column
                    // 200 read pixel row 200 and column 400. The size test above keeps the index
                    // inside the pixels.
                    const uint32_t p = picture.pixels[std::size_t((h * i / 384) * w + w * j / 496)];
                    const int blue = int(p & 0xFF), green = int(p >> 8 & 0xFF), red = int(p >> 16 & 0xFF);
                    // Blue must be at least 100, 1.5 times red and 1.2 times green, in whole
                    // numbers: blue 120 just passes with red 80 and green 100.
                    if (blue < 100 || 2 * blue < 3 * red || 5 * blue < 6 * green) continue;
                    const int64_t d = int64_t(i - 191) * (i - 191) + int64_t(j - 248) * (j - 248);
                    // Squared distance is enough for comparing. On a tie the earlier pixel stays,
                    // the upper row first and then the left column.
                    if (best < 0 || d < best) best = d, best_i = i, best_j = j;
                }
        }
        aim_[0] = aim_stick_x(best_j);
        aim_[1] = aim_stick_y(best_i);
    }

    // The continue scenario's own steps: wait out the lost mission, put in
    // a coin and start again at the offer, and follow the continued attempt.
    void drive_continue(int n, const model1& m, input_frame& in) {
        // RAM is read afresh because view_ is filled only in a checked run, and these steps serve
        // unchecked runs too.
        const swa_view v = swa_view::of(m);
        if (offer_frame_ == 0) {
            if (n <= 1600 || !v.offer_screen()) return;
            offer_frame_ = n;
            offer_score_ = score_or_zero(v.pilot);
            offer_without_credits_ = v.credits == 0;
        }
        // Flying counts only after the start press at offer + 150 has begun, so it belongs to the
        // new attempt.
        if (second_phase_frame_ == 0 && n > offer_frame_ + 150 && v.mode == mode_game && v.sub_mode == sub_flying)
            second_phase_frame_ = n;
        // A clock back at 180 seconds (5400 to 5429) marks the new attempt. Score and credits are
        // judged on this one frame, before new hits can blur whether the score was reset.
        if (second_phase_frame_ != 0 && !resumed_ && v.clock != no_clock && within(v.clock, 5400, 5429)) {
            resumed_ = true;
            resume_clock_ = v.clock;
            score_reset_ = !scored(v.pilot);
            credits_spent_ = v.credits == 0;
        }
        if (resumed_) {
            // The clock must first drop below its value at the resume; only then does an offer
            // screen count as the second one.
            if (v.clock != no_clock && v.clock < resume_clock_) counting_down_ = true;
            if (counting_down_ && v.offer_screen()) finished_ = true;
        }
        // Replaces the wandering and firing from frame_inputs with centred sticks and no fire
        // while waiting.
        if (!resumed_ || v.offer_screen()) {
            in.analog[pilot_x] = in.analog[pilot_y] = 127;
            in.buttons[1] = 0;
        }
        if (!resumed_) {
            // The coin goes in 120 frames before the start press, which lets check_continue see
            // the credit before it is spent. Once resumed, no more coins follow.
            if (within(n, offer_frame_ + 30, offer_frame_ + 35)) in.buttons[0] |= coin_bit;
            if (within(n, offer_frame_ + 150, offer_frame_ + 155)) in.buttons[0] |= start_bit;
            if (second_phase_frame_ != 0 && within(n, second_phase_frame_ + 180, second_phase_frame_ + 185))
                in.buttons[0] |= start_bit;
        }
    }

    std::string check_progression(const swa_view& v) {
        if (v.mode == mode_game) {
            // A briefing before flight does not count, so the mark means one seen after the clock
            // began to run down.
            if (flight_ && v.sub_mode == sub_briefing) briefing_seen_ = true;
            if (!objective_done_ && briefing_seen_ && v.sub_mode == sub_objective) {
                if (!(pilot_hit_ && gunner_hit_ && v.live_clock()))
                    return "SWA progression: objective briefing without both scores and a live clock";
                // Kept for the bonus check: a clock of 2400 here must read 2400 + 1800 = 4200 on
                // the first next-stage frame.
                objective_clock_ = v.clock;
                reach(objective_done_, "opening objective complete (Super Star Destroyer briefing)");
            }
            if (!next_stage_ && v.sub_mode == sub_next_stage) {
                if (!(objective_done_ && v.clock == objective_clock_ + 1800))
                    return "SWA progression: next stage without the briefing and exact 60-second bonus";
                reach(next_stage_, "next stage (60-second bonus)");
            }
            // At the bonus value itself the clock has not moved yet, so flight needs a value below
            // it.
            if (next_stage_ && v.sub_mode == sub_next_stage && v.live_clock() && v.clock < objective_clock_ + 1800)
                reach(next_stage_flight_, "next-stage flight (time counting down)");
        }
        // Losing matters only between first flight and next-stage flight; afterwards the run has
        // met its goal.
        if (flight_ && !next_stage_flight_ &&
            (v.mode == mode_attract || v.mode == mode_game_over ||
             (v.mode == mode_game && (v.sub_mode == sub_failed || v.sub_mode == sub_continue_offer))))
            return "SWA progression: failed before next-stage flight";
        return "";
    }

    std::string check_continue(const swa_view& v) {
        if (!(offer_without_credits_ && offer_score_ != 0))
            return "SWA continue: first offer lacked a scored failed attempt with zero credits";
        reach(offer_reported_, "continue offered after mission failure");
        // The credit must be seen before the resume, since the resumed attempt is expected to have
        // spent it.
        if (!resumed_ && v.credits == 1) reach(credit_accepted_, "one continue credit accepted");
        if (resumed_) {
            if (!(credit_accepted_ && credits_spent_ && score_reset_)) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "SWA continue at frame %d: credit accepted %d, spent %d, score reset %d (credits %u, "
                              "score %x)",
                              frame_, int(credit_accepted_), int(credits_spent_), int(score_reset_),
                              unsigned(v.credits), score_or_zero(v.pilot));
                return text;
            }
            reach(continued_attempt_, "continued attempt (credits spent, score reset)");
            if (counting_down_) reach(continued_flight_, "continued flight (time counting down)");
            if (counting_down_ && v.clock != no_clock && scored(v.pilot))
                reach(continued_hit_, "continued attempt's first hit");
        }
        if (finished_) reach(second_offer_, "second continue offer (no more coins)");
        // Attract mode without a game over first would leave the run with no final scores to
        // check.
        if (!game_over_ && v.mode == mode_attract)
            return "SWA returned to attract before the continued attempt's game over";
        return "";
    }

    std::string check_rankings(const model1& m) {
        if (flags_.training) {
            // Compares all 200 bytes, so a change in the crew table fails as well.
            if (!std::equal(rankings_.begin(), rankings_.end(),
                            m.backup_ram.begin() + swa_ram_offset(pilot_table_address)))
                return "SWA Training changed the Rebel Attack rankings";
            reach(attract_, "attract after Training (rankings unchanged)");
            return "";
        }
        const bool crew = flags_.gunner;
        const uint32_t table = crew ? crew_table_address : pilot_table_address;
        const uint32_t stride = crew ? 12 : 8;
        // Packed digits need decimal carries: 0x950 and 0x75 make 0x1025, where a plain addition
        // would give 0x9C5.
        const uint32_t final_score = crew ? packed_bcd_sum(final_scores_[0], final_scores_[1]) : final_scores_[0];
        bool listed = false;
        for (uint32_t e = 0; e < 10; ++e)
            listed = listed || score_or_zero(swa_ram32(m, table + e * stride)) == final_score;
        // Empty entries read as 0, so a final score of 0 would match one of them; it is refused
        // here.
        if (final_score != 0 && listed) {
            reach(attract_, "attract after game over");
            reach(rankings_entry_, "rankings entry");
            return "";
        }
        char text[160];
        std::snprintf(text, sizeof text, "SWA %s rankings at frame %d lack the final score %x (top three %x, %x, %x)",
                      crew ? "PILOT & GUNNER" : "PILOT", frame_, final_score, score_or_zero(swa_ram32(m, table)),
                      score_or_zero(swa_ram32(m, table + stride)), score_or_zero(swa_ram32(m, table + 2 * stride)));
        return text;
    }

    swa_flags flags_;
    uint32_t random_;
    bool checked_;
    // 0 makes the first wander frame choose a target.
    int next_wander_change_ = 0;
    int wander_target_[2] = {127, 127};
    int wander_[2] = {127, 127};
    int throttle_ = 60;
    // The last live clock value, or 0 before there is one.
    uint16_t last_clock_ = 0;
    unsigned aim_bits_ = 0;
    int aim_[2] = {127, 127};
    unsigned objective_clock_ = 0;
    bool briefing_seen_ = false, objective_done_ = false, next_stage_ = false, next_stage_flight_ = false;
    // 0 means the offer has not been seen yet; the next field uses 0 the same way.
    int offer_frame_ = 0;
    int second_phase_frame_ = 0;
    uint16_t resume_clock_ = 0;
    uint32_t offer_score_ = 0;
    bool offer_without_credits_ = false, resumed_ = false, score_reset_ = false, credits_spent_ = false;
    bool counting_down_ = false, finished_ = false, credit_accepted_ = false, offer_reported_ = false;
    bool continued_attempt_ = false, continued_flight_ = false, continued_hit_ = false, second_offer_ = false;
    uint32_t final_scores_[2] = {};
    std::array<uint8_t, rankings_bytes> rankings_{};
    bool credited_ = false, clock_ = false, flight_ = false, pilot_hit_ = false, gunner_hit_ = false;
    bool game_over_ = false, rankings_entry_ = false, attract_ = false, aimed_ = false;
    // The frame being checked and what it shows, for the checkpoint lines.
    swa_view view_{};
    int frame_ = 0;
};

} // namespace

// The two recordings take neither the seed nor the checked flag. Progression also sets the gunner
// flag, which brings the third coin and the pull that go with it.
std::unique_ptr<game::auto_play> make_auto_play(const std::string& scenario, unsigned seed, bool checked) {
    if (scenario == "complete")
        return input_replay::make_recorded_play("tests/games/swa/recordings/manual-complete-game.inputs", "swa", "SWA");
    if (scenario == "recording")
        return input_replay::make_recorded_play("tests/games/swa/recordings/manual-trench-to-continue.inputs", "swa",
                                                "SWA");
    swa_flags flags;
    if (scenario == "gunner")
        flags.gunner = true;
    else if (scenario == "training")
        flags.training = true;
    else if (scenario == "continue")
        flags.continued = true;
    else if (scenario == "progression")
        flags.progression = flags.gunner = true;
    else if (!scenario.empty())
        return nullptr;
    return std::make_unique<play>(flags, seed, checked);
}

} // namespace game::swa
