/*
 * Carries a LAN connection from opening through a linked game and back to solo play. pump_lan
 * keeps the library's clock, the room actions change the connection's role, and an accepted start
 * payload fills the link group after the cabinet's own saved memory is set aside as baselines.
 * Each linked frame then takes in the peers' blocks, decides who is still present, moves the pause
 * along and publishes this cabinet's block. A false result from it means the linked game is over,
 * and lan_return_to_solo then undoes what the start changed. Failures leave their text in the
 * connection's message.
 */
#include "link/lan_session.h"

#include "board/model1.h"
#include "common/log.h"
#include "game/vr/game_host.h"
#include "host/saves.h"
#include "link/lan/lan.h"
#include "link/lan/start_payload.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace {

// A 60 Hz tick lasts 16 2/3 ms, which whole milliseconds cannot express. In sixtieths of a
// millisecond it is exactly 1000, so the schedule does not drift.
constexpr uint64_t units_per_tick = 1000;            // 1/60 ms units in one 60 Hz tick
constexpr uint64_t sleep_gap_units = 180'000;        // three seconds
constexpr int most_updates_a_pass = 4;
constexpr uint64_t silent_limit_ms = 3000;           // once a member's blocks are known
constexpr uint64_t first_block_limit_ms = 15000;     // before the first one
constexpr uint64_t stall_limit_ms = 3000;
constexpr uint64_t phase_step_ms = 1000;

bool end_with(lan_connection& lan, const char* text) { return set_lan_message(lan, text); }

// A peer that has sent nothing yet may still be preparing, so it gets five times as long.
uint64_t silence_limit(const lan_link_peer& peer) { return peer.received ? silent_limit_ms : first_block_limit_ms; }

} // namespace

// Logs only when the text changes, so a problem reported on every pass gives one log line. The
// constant false lets a failing caller return this call directly.
bool set_lan_message(lan_connection& lan, const std::string& text) {
    if (text != lan.message) m1::log_line("%s\n", text.c_str());
    lan.message = text;
    return false;
}

void pump_lan(lan_connection& lan, uint64_t now_ms) {
    if (!lan.context) return;
    const uint64_t t = now_ms * 60;
    // The first pass on a new context starts the schedule at the present, so one tick is due at
    // once and earlier time does not count as backlog.
    if (!lan.tick_scheduled) {
        lan.next_tick = t;
        lan.tick_scheduled = true;
    }
    // This must come before the catch-up below, which moves next_tick and would hide the gap.
    // Outside a game a long gap is harmless and only the schedule restarts. The flag is picked up
    // by run_lan_linked_frame, which ends the game.
    if (t > lan.next_tick + sleep_gap_units && lan_role_of(lan.context) == lan_playing) {
        set_lan_message(lan, "LAN session interrupted by sleep or suspension.");
        lan.interrupted = true;
    }
    // Between ticks the library is only polled; its update runs once for each tick that is due.
    if (t < lan.next_tick) {
        lan_poll(lan.context);
    } else {
        // With t at 6000 and next_tick at 4000, the ticks 4000, 5000 and 6000 run, and the next is
        // due at 7000.
        for (int n = 0; n < most_updates_a_pass && t >= lan.next_tick; ++n) {
            lan_update(lan.context);
            lan.next_tick += units_per_tick;
        }
        // A backlog beyond four ticks is dropped: the schedule starts again.
        if (t >= lan.next_tick) lan.next_tick = t + units_per_tick;
    }
    if (const char* problem = lan_problem(lan.context)) set_lan_message(lan, std::string("LAN: ") + problem);
}

bool lan_connection_in_room(const lan_connection& lan) {
    const int role = lan_role_of(lan.context);
    return lan.context && (role == lan_in_room || role == lan_playing);
}

// ---- Room actions ----

bool open_lan_context(lan_connection& lan, const std::string& name) {
    // An open context keeps the name it was opened with; a new name takes effect only after it has
    // been closed.
    if (lan.context) return true;
    lan.context = lan_open(lan.settings, name.c_str(), 1);
    if (!lan.context) return set_lan_message(lan, "Cannot open the local network. Check network access permissions.");
    // Makes pump_lan start a new schedule instead of going on with one from an earlier context.
    lan.tick_scheduled = false;
    lan.message.clear();
    return true;
}

bool create_lan_room(lan_connection& lan) {
    if (!lan.context) return set_lan_message(lan, "LAN is not open.");
    // An interruption left over from an earlier session would otherwise end the next linked game
    // in its first frame.
    lan.interrupted = false;
    if (!lan_host(lan.context)) return set_lan_message(lan, "Cannot create the LAN room.");
    return true;
}

bool start_lan_search(lan_connection& lan) {
    if (!lan.context) return set_lan_message(lan, "LAN is not open.");
    // The call's outcome is read from the role: anything but searching means the search did not
    // begin.
    lan_search(lan.context);
    if (lan_role_of(lan.context) != lan_searching)
        return set_lan_message(lan, "Cannot search for rooms. Check network permissions.");
    return true;
}

bool join_lan_room(lan_connection& lan, const lan_room& room) {
    if (!lan.context) return set_lan_message(lan, "LAN is not open.");
    if (!lan_join(lan.context, room)) return set_lan_message(lan, "Cannot join this room. Search again.");
    return true;
}

// The search ends by closing the whole context, so the next open_lan_context makes a new one with
// the name given then. Calling this without a context is harmless.
void stop_lan_search(lan_connection& lan) {
    if (lan.context) lan_close(lan.context);
    lan.context = nullptr;
    lan.tick_scheduled = false;
    lan.interrupted = false;
}

// ---- Starting ----

bool start_lan_session(lan_connection& lan, const uint8_t* payload, std::size_t size) {
    if (!lan.context) return set_lan_message(lan, "LAN is not open.");
    // The size is checked before the cast, so the int cannot overflow.
    if (size > std::size_t(lan_most_start_data) || !lan_start(lan.context, payload, int(size)))
        return set_lan_message(lan, "Cannot start this LAN session.");
    return true;
}

bool request_lan_start(lan_connection& lan, int max_players, uint32_t fingerprint, uint32_t stamp,
                       std::span<const uint8_t> race_settings) {
    lan_member members[lan_most_members];
    // No context counts as no members, which fails the test for two below.
    const int count = lan.context ? lan_members(lan.context, members) : 0;
    bool ready = count >= 2 && count <= max_players && !race_settings.empty();
    // Every member has to be alive with status 1, this computer included; the loop stops at the
    // first that is not.
    for (int i = 0; ready && i < count; ++i) ready = members[i].alive && members[i].status == 1;
    const std::vector<uint8_t> payload = ready ? lan_build_start_payload(fingerprint, stamp, race_settings)
                                               : std::vector<uint8_t>{};
    // An empty payload stands for both cases: the room was not ready, or the builder returned
    // nothing.
    if (payload.empty())
        return set_lan_message(lan, lan_two_computer_wording(max_players)
                                        ? "Two ready players are needed. Finish any local games first."
                                        : "Two to four ready racers are needed. Finish any local races first.");
    lan.message.clear();
    return start_lan_session(lan, payload.data(), payload.size());
}

lan_start_result accept_lan_start(lan_connection& lan, lan_link_group& group, const lan_start_cabinet& cabinet,
                                  std::vector<uint8_t>& eeprom_baseline, std::vector<uint8_t>& nvram_baseline) {
    uint8_t data[lan_most_start_data];
    int size = 0;
    // Without a context or a started game there is nothing to accept, and group and baselines stay
    // untouched.
    if (!lan.context || !lan_game_started(lan.context, data, &size, nullptr)) return lan_start_result::none;
    // A negative size becomes an empty payload; cast directly, it would turn into a huge length.
    return accept_lan_start_payload(std::span<const uint8_t>(data, std::size_t(std::max(size, 0))), lan, group,
                                    cabinet, eeprom_baseline, nvram_baseline);
}

// The checks run from harmless to binding. Up to the roster check a refusal changes nothing but
// the message; after it the group is linked, the baselines are taken, and only then are the shared
// settings written.
lan_start_result accept_lan_start_payload(std::span<const uint8_t> payload, lan_connection& lan,
                                          lan_link_group& group, const lan_start_cabinet& cabinet,
                                          std::vector<uint8_t>& eeprom_baseline,
                                          std::vector<uint8_t>& nvram_baseline) {
    const auto refuse = [&](const std::string& text) {
        set_lan_message(lan, text);
        return lan_start_result::refused;
    };
    const lan_start_check check = lan_check_start_payload(payload, cabinet.fingerprint);
    if (!check.ok) return refuse(check.message);
    if (cabinet.allowed && !cabinet.allowed()) return refuse("Cannot start LAN while a local game is in progress.");
    if (!cabinet.machine || !cabinet.host) return refuse("Invalid LAN NVRAM settings range.");
    model1& machine = *cabinet.machine;
    const auto [offset, length] = cabinet.host->shared_nvram_range();
    const std::size_t nvram = machine.backup_ram.size();
    // Written as a subtraction because offset + length could wrap. With 1000 bytes and an offset
    // of 900, a length of 200 is refused, as only 100 remain. The first test keeps the subtraction
    // from going below zero.
    if (offset > nvram || length > nvram - offset) return refuse("Invalid LAN NVRAM settings range.");
    std::string roster_problem;
    if (!check_lan_roster(group, lan.context, check.session_stamp, cabinet.host->lan_retire(), cabinet.max_players,
                          roster_problem))
        return refuse(roster_problem);
    // Both copies must be taken before the shared settings are applied, or the return to solo play
    // would restore the shared values instead of the cabinet's own. The EEPROM is kept whole, the
    // NVRAM only in its shared range.
    const auto eeprom = eeprom_image(machine);
    eeprom_baseline.assign(eeprom.begin(), eeprom.end());
    nvram_baseline.assign(machine.backup_ram.begin() + std::ptrdiff_t(offset),
                          machine.backup_ram.begin() + std::ptrdiff_t(offset + length));
    if (!cabinet.host->apply_shared_race_settings(check.race_settings.data(), check.race_settings.size())) {
        // The group is linked by now: the return to solo play unlinks it and
        // puts the baselines back.
        return refuse("Incompatible LAN race settings.");
    }
    return lan_start_result::accepted;
}

// ---- The linked game ----

bool run_lan_linked_frame(lan_link_group& group, lan_connection& lan, uint64_t now, model1& cabinet1) {
    return run_lan_linked_frame(group, lan, now, cabinet1.link.get());
}

// Blocks are read first, presence and pause are decided from them, and publishing comes last, so
// the block sent already carries this frame's mask and phase. An unlinked group gives true and
// does nothing.
bool run_lan_linked_frame(lan_link_group& group, lan_connection& lan, uint64_t now, const model1_link_board* board) {
    const int me = int(group.own_cabinet);
    if (me == 0) return true;
    // Once set, this stays set for the rest of the linked game, even if the board later goes away.
    if (board && board->exchange_count != 0) group.exchanged = true;

    lan_member members[lan_most_members];
    const int count = lan.context ? lan_game_members(lan.context, members) : 0;
    // A closed context gives a count of 0 and so ends the game here too. The interruption flag is
    // used up, so it cannot end a later game.
    if (count != int(group.cabinet_count) || lan.interrupted) {
        lan.interrupted = false;
        return end_with(lan, "LAN session interrupted. The linked game has ended.");
    }
    // Slots are tied to cabinets by position, so the same members in another order are refused as
    // well.
    for (int i = 0; i < count; ++i)
        if (members[i].id != group.ids[i]) return end_with(lan, "The player roster changed. The linked game has ended.");

    // The clocks start with the first linked frame; left at zero, they would make every peer look
    // long silent.
    if (!group.timers_started) {
        std::fill(std::begin(group.last_heard), std::end(group.last_heard), now);
        std::fill(std::begin(group.last_changed), std::end(group.last_changed), now);
        group.timers_started = true;
    }

    uint8_t block[lan_most_block];
    for (int i = 0; i < count; ++i) {
        // Skips the own slot and cabinets already dropped. A dropped cabinet is never listened to
        // again, so it cannot come back into this game.
        if (i == me - 1 || !(group.present_mask & (1u << i))) continue;
        lan_link_peer& peer = group.peers[i];
        // Both values are remembered first because a valid block overwrites them.
        const bool was_valid = peer.received;
        const uint32_t old_count = peer.exchange_count;
        const int length = lan_block(lan.context, i, block);
        // A missing or rejected block leaves last_heard alone, so a peer that sends only bad
        // blocks times out like a silent one.
        if (length <= 0 || !parse_lan_link_block(peer, block, length)) continue;
        group.last_heard[i] = now;
        // The first valid block counts as progress even when its exchange count is 0, the same as
        // the slot's starting value.
        if (!was_valid || peer.exchange_count != old_count) group.last_changed[i] = now;
    }
    // Nobody stalls while the game is paused.
    if (group.exchanged && group.link_phase != 0) std::fill(std::begin(group.last_changed), std::end(group.last_changed), now);

    const uint64_t own_count = board ? board->exchange_count : 0;
    // Only cabinet 1 judges the other cabinets; they adopt its mask, so all of them agree on who
    // is left.
    if (me == 1 && count >= 2) {
        const bool running = !group.exchanged || group.link_phase == 0;
        for (int i = 1; i < count; ++i) {
            if (!(group.present_mask & (1u << i))) continue;
            const lan_link_peer& peer = group.peers[i];
            const bool gone = members[i].departed;
            // A known peer last heard at 10000 ms is still kept at 13000 and dropped from 13001
            // on.
            const bool silent = group.last_heard[i] + silence_limit(peer) < now;
            // A peer is stalled only when its count has stood still and is behind this board's;
            // one level or ahead is not to blame. The signed difference survives wraparound:
            // 0xFFFFFFFE against 2 gives -4, so that peer is behind.
            const bool stalled = board && running && group.last_changed[i] + stall_limit_ms < now &&
                                 int32_t(peer.exchange_count - uint32_t(own_count)) < 0;
            if (!gone && !silent && !stalled) continue;
            // Clears just this cabinet's bit: with four present, losing cabinet 3 (i = 2) turns
            // 1111 into 1011.
            group.present_mask = uint8_t(group.present_mask & ~(1u << i));
            m1::log_line("LAN: cabinet %d disconnected; %d players remain (gone=%d data=%d frame=%u/%llu)\n", i + 1,
                         std::popcount(group.present_mask), int(gone), int(peer.received), unsigned(peer.exchange_count),
                         static_cast<unsigned long long>(own_count));
        }
    } else if (me > 1) {
        const lan_link_peer& host = group.peers[0];
        // Without the master nobody could decide on presence or pause, so its loss ends the game
        // instead of shrinking the group.
        if (members[0].departed || group.last_heard[0] + silence_limit(host) < now)
            return end_with(lan, "The host disconnected. The linked game has ended.");
        // Before the host's first block its slot holds a mask of zero, which would wipe out every
        // cabinet here.
        if (host.received) {
            // Combined with AND, so a cabinet can only leave the mask and never return to it.
            group.present_mask &= host.present_mask;
            group.link_phase = host.link_phase;
            group.phase_counter = host.phase_counter;
        }
        if (!(group.present_mask & (1u << (me - 1))))
            return end_with(lan, "The host lost this player's connection. The linked game has ended.");
    }

    if (std::popcount(group.present_mask) < 2) return end_with(lan, "Fewer than two players remain. The linked game has ended.");
    // For three cabinets this is 0111. Going on with a bit missing needs the retire policy, which
    // supplies what the lost cabinet shows.
    const uint8_t everyone = uint8_t((1u << group.cabinet_count) - 1);
    if (group.present_mask != everyone && !group.retire)
        return end_with(lan, "A cabinet disconnected. This game cannot continue without it.");

    // Phase 1 is the pause, 2 to 4 are the countdown and 0 is play. Only the master moves it, and
    // only once every present peer has reported the same phase, counter and mask, so no cabinet
    // runs ahead of the others.
    if (me == 1 && group.exchanged && group.link_phase != 0) {
        bool agree = true;
        for (int i = 1; agree && i < count; ++i) {
            if (!(group.present_mask & (1u << i))) continue;
            const lan_link_peer& peer = group.peers[i];
            // The counter tells two pauses apart: a late block from an earlier pause has the same
            // phase but an older counter.
            agree = peer.received && peer.phase_counter == group.phase_counter && peer.link_phase == group.link_phase &&
                    peer.present_mask == group.present_mask;
        }
        // Leaving the pause waits for the resume request; each countdown step waits for a full
        // second to pass.
        const bool step = group.link_phase == 1 ? group.resume_wanted : now - group.phase_time >= phase_step_ms;
        if (agree && step) {
            // Goes 1, 2, 3, 4 and back to 0, so the countdown takes three steps of at least a
            // second each.
            group.link_phase = group.link_phase == 4 ? 0 : uint8_t(group.link_phase + 1);
            ++group.phase_counter;
            group.phase_time = now;
        }
    }

    // Read before the publish call, which may set it; the difference marks the first full block.
    const bool had_full = group.published_full;
    const int length = lan_link_publish_block(group, board, now, block);
    // A length of 0 is published as an empty keep-alive; only -1 sends nothing.
    if (length >= 0) lan_publish(lan.context, block, length);
    if (!had_full && group.published_full && !group.announced) {
        group.announced = true;
        m1::log_line("LAN: cabinet %d board ready (role=%d)\n", me, int(board->memory[1]));
    }
    return true;
}

void lan_pause_opened(lan_link_group& group, uint64_t now_ms) {
    if (group.own_cabinet != 1) return;
    // Done before the early return below, so opening the menu again while paused withdraws a
    // resume that has not taken effect yet.
    group.resume_wanted = false;
    if (group.link_phase == 1) return;
    // Opening the menu during a countdown falls back to the pause, and a later resume counts down
    // from 3 again. The new counter makes the peers confirm this pause afresh.
    group.link_phase = 1;
    ++group.phase_counter;
    group.phase_time = now_ms;
}

void lan_pause_closed(lan_link_group& group) {
    // Only records the wish; run_lan_linked_frame starts the countdown once the peers agree.
    if (group.own_cabinet == 1) group.resume_wanted = true;
}

// Null means the key was accepted, otherwise the text says why not. During a countdown the key
// counts as closing, so the countdown runs on.
const char* lan_pause_key(lan_link_group& group, uint64_t now_ms) {
    if (group.own_cabinet != 1) return "Only the host can pause or resume the LAN race.";
    if (group.link_phase == 0) lan_pause_opened(group, now_ms);
    else lan_pause_closed(group);
    return nullptr;
}

int lan_countdown(const lan_link_group& group) {
    // Phases 2, 3 and 4 give 3, 2 and 1; in play and in the pause the result is 0, which the
    // callers read as no countdown.
    return group.link_phase >= 2 && group.link_phase <= 4 ? 5 - group.link_phase : 0;
}

std::string lan_status_text(const lan_link_group& group, const lan_connection& lan, int max_players,
                            bool cabinet_booted) {
    std::string text;
    if (group.own_cabinet != 0) {
        // Tested first, because until the boards have exchanged and the cabinet has booted the
        // pause state says nothing useful.
        if (!group.exchanged || !cabinet_booted) text = "LAN: preparing cabinets...";
        else if (group.link_phase == 1) text = "LAN: paused by host";
        else if (const int seconds = lan_countdown(group)) text = "LAN: resuming in " + std::to_string(seconds) + "...";
        else if (group.cabinet_count <= 2 || lan_two_computer_wording(max_players))
            text = "LAN linked game - host controls pause";
        else text = "LAN linked race - host controls pause";
    } else if (lan_connection_in_room(lan)) {
        text = "LAN room - open LAN in the menu to start or leave";
    } else {
        // Outside a room nothing is shown, not even a message that is still set.
        return {};
    }
    if (!lan.message.empty()) text += "\n" + lan.message;
    return text;
}

std::string lan_status_line(const lan_link_group& group, const lan_connection& lan, const lan_status_facts& facts) {
    lan_member members[lan_most_members];
    // Used for the last field only when no game is linked; a linked one reports the size it
    // started with, dropped cabinets included.
    const int count = lan.context ? lan_members(lan.context, members) : 0;
    char line[256];
    std::snprintf(line, sizeof line,
                  "LAN: status cabinet=%d running=%d ticks=%llu phase=%02x participants=%u menu=%d frame=%d ready=%d "
                  "paused=%d countdown=%d racers=%d\n",
                  int(group.own_cabinet), int(group.exchanged), static_cast<unsigned long long>(facts.ticks),
                  unsigned(facts.phase & 0xff), unsigned(group.present_mask), int(facts.menu_open), facts.frames,
                  int(facts.ready), int(group.link_phase != 0), lan_countdown(group),
                  group.own_cabinet ? int(group.cabinet_count) : count);
    return line;
}

// ---- Back to solo play ----

bool lan_return_to_solo(lan_connection& lan, lan_link_group& group, model1* cabinet1, game_host* host,
                        std::vector<uint8_t>& eeprom_baseline, std::vector<uint8_t>& nvram_baseline, bool leave) {
    // Only a linked group has changed the machine. After a refusal before the roster check, the
    // board and memory are left alone.
    if (group.own_cabinet != 0 && cabinet1) {
        model1& m = *cabinet1;
        if (m.callbacks.link_sync) m.callbacks.link_sync(nullptr);
        m.link.reset();
        m.external_link_exchange = false;
        // A baseline of any other size, such as an empty one, is not written back.
        if (eeprom_baseline.size() == eeprom_size) {
            std::array<uint8_t, eeprom_size> image;
            std::copy(eeprom_baseline.begin(), eeprom_baseline.end(), image.begin());
            set_eeprom_image(m, image);
        }
        if (host) {
            const auto [offset, length] = host->shared_nvram_range();
            // The baseline must still match the host's range, and the range must fit, tested
            // without a sum that could wrap.
            if (nvram_baseline.size() == length && offset <= m.backup_ram.size() &&
                length <= m.backup_ram.size() - offset)
                std::copy(nvram_baseline.begin(), nvram_baseline.end(), m.backup_ram.begin() + std::ptrdiff_t(offset));
        }
    }
    eeprom_baseline.clear();
    nvram_baseline.clear();
    // An empty group is no longer linked, so a second call skips the machine and restores nothing
    // twice.
    group = lan_link_group{};
    if (leave) {
        if (lan.context) lan_close(lan.context);
        lan.context = nullptr;
        lan.tick_scheduled = false;
        lan.interrupted = false;
        return true;
    }
    // Staying keeps the context open and hosts a new room on it; a failure there becomes this
    // function's result.
    return create_lan_room(lan);
}
