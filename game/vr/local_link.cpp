/*
 * Runs a group of machines one scanline at a time and moves link data between their boards at one
 * fixed line. The linked_pair constructor gives every machine a board whose own exchange hook
 * throws, so data moves only through exchange, which run_linked_frame calls once a frame. exchange
 * takes all snapshots first, checks the modes, then serves the racers and last the monitor through
 * configure_relay. retire swaps a racer's live memory for a rewritten snapshot in that same path.
 * local_link wraps the group for the front end, and detach undoes the constructor's work.
 */
#include "game/vr/local_link.h"

#include "board/model1.h"
#include "game/vr/game_host.h"
#include "game/vr/race_recorder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace game::vr {

namespace {

constexpr int exchange_line = 384;
// A link memory holds a 16-byte header, the board's own block at 16-467, then one received block
// per racer: racer 0 at 468, racer 3 at 1824.
constexpr std::size_t own_block = 16;
constexpr std::size_t block_bytes = 452;

// The whole group exchanges only while every racer's link is in play.
bool racing_link(const model1* m) {
    return m && m->link && m->link->enable && !m->link->failed && m->link->memory[1] < 3;
}

// A racer alone before a Live Monitor: its board is served as if the ring
// had brought its own data back.
void serve_single_racer(model1_link_board& board) {
    if (!board.enable) return;
    if (board.failed) {
        board.memory[0] = 0xFF;
        return;
    }
    const uint8_t mode = board.memory[1];
    if (mode == 1) {
        board.exchanged = 1;
        board.memory[0] = 1;
        board.memory[2] = board.memory[3] = 1;
        // Byte 4 gates the copy: when it is zero, the block received earlier stays in place.
        if (board.memory[4])
            std::memmove(&board.memory[own_block + block_bytes], &board.memory[own_block], block_bytes);
        board.memory[5] = 0;
        ++board.exchange_count;
    } else if (mode == 2) {
        // A retired racer's rewritten snapshot says slave: alone it can't be.
        std::fprintf(stderr, "Model 1 link: a single racer must be master, received %u\n", 2u);
        board.failed = 1;
        board.exchanged = 0;
        board.memory[0] = 0xFF;
    }
}

class local_link final : public local_cabinet_link {
public:
    local_link(std::vector<model1*> racers, model1* monitor, const std::array<model1*, 5>& slots)
        : m_pair(std::move(racers), monitor), m_slots(slots) {}

    void run_frame() override { m_pair.run_linked_frame(); }

    cabinet_link_status cabinet_status(unsigned index) override {
        // m_slots keeps its pointers after the group is detached; the null link then makes the
        // status all zero. The machines must outlive this object.
        if (index >= m_slots.size() || !m_slots[index] || !m_slots[index]->link) return {};
        const model1_link_board& board = *m_slots[index]->link;
        return {board.memory[2], board.memory[3], board.exchange_count};
    }

    bool retire_cabinet(model1* machine) override { return m_pair.retire(machine, retire_local_snapshot); }

private:
    linked_pair m_pair;
    std::array<model1*, 5> m_slots;
};

} // namespace

linked_pair::linked_pair(std::vector<model1*> given, model1* monitor_machine)
    : racers(std::move(given)), monitor(monitor_machine) {
    // All checks come before the first hook is installed: a constructor that throws runs no
    // destructor, so nothing would take the boards away again.
    if (racers.empty() || racers.size() > 4 || (racers.size() == 1 && !monitor))
        throw std::invalid_argument("linked cabinets require two to four players or a monitor");
    // Each racer is looked for among those before it, so {a, b, a} fails at index 2.
    for (std::size_t i = 0; i < racers.size(); ++i)
        if (!racers[i] || racers[i] == monitor || std::find(racers.begin(), racers.begin() + i, racers[i]) != racers.begin() + i)
            throw std::invalid_argument("linked cabinets must be distinct machines");
    snapshots.assign(racers.size(), link_snapshot{});
    retired.assign(racers.size(), retire_function{});
    // The boards never exchange by themselves: the group does it for them.
    for (model1* racer : racers)
        set_link_hook(*racer, [](const link_snapshot&, link_snapshot&) -> bool {
            throw std::logic_error("group links exchange snapshots together");
        }, true);
    if (monitor)
        set_link_hook(*monitor, [](const link_snapshot&, link_snapshot&) -> bool {
            throw std::logic_error("a relay must not publish racing data");
        }, true);
}

linked_pair::~linked_pair() { detach(); }

void linked_pair::detach() {
    // link_sync hears of the end while the board still exists. The pointer is taken by reference
    // and nulled, so a second detach, such as the destructor's, does nothing.
    auto take_away = [](model1*& m) {
        if (!m) return;
        if (m->callbacks.link_sync) m->callbacks.link_sync(nullptr);
        m->link.reset();
        m->external_link_exchange = false;
        m = nullptr;
    };
    for (model1*& racer : racers) take_away(racer);
    take_away(monitor);
}

bool linked_pair::retire(model1* machine, retire_function retire) {
    const auto at = std::find(racers.begin(), racers.end(), machine);
    // After detach the racers are null, so a null machine would be found in the list; testing it
    // first also guards the link access.
    if (!machine || at == racers.end() || !retire || !machine->link) return false;
    const std::size_t i = static_cast<std::size_t>(at - racers.begin());
    // The stored snapshot starts as the memory of this moment. After that, exchange feeds each
    // frame's result back in as the next frame's stored one.
    snapshots[i] = machine->link->memory;
    retired[i] = std::move(retire);
    return true;
}

void linked_pair::exchange() {
    // One racer out of play stops the exchange for the whole group, the monitor included.
    if (!std::all_of(racers.begin(), racers.end(), racing_link)) return;
    const std::size_t n = racers.size();
    // Every snapshot is taken before a board is served, so all racers are given the state of the
    // same line.
    for (std::size_t i = 0; i < n; ++i)
        snapshots[i] = retired[i] ? retired[i](snapshots[i], racers[i]->link->memory) : racers[i]->link->memory;
    // Three racers must show modes 1, 2, 2; a retired racer is judged by its rewritten snapshot.
    for (std::size_t i = 0; i < n; ++i)
        if (snapshots[i][1] != (i == 0 ? 1 : 2))
            throw std::logic_error("linked cabinets must be configured as master and slaves");
    if (n == 1) {
        serve_single_racer(*racers[0]->link);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            model1_link_board& board = *racers[i]->link;
            // Positions count from 1 because 0 marks a relay.
            const unsigned id = static_cast<unsigned>(i + 1);
            if (!retired[i]) {
                check_link_roles(board, id, snapshots.data(), n);
                continue;
            }
            // A retired racer still receives: its own entry is what it
            // holds now, not what the others are shown.
            std::vector<link_snapshot> own_view = snapshots;
            own_view[i] = board.memory;
            check_link_roles(board, id, own_view.data(), n);
        }
    }
    // A monitor that isn't in play is skipped and the racers carry on. Modes 1 and 2 pass this
    // test but are refused inside configure_relay, which marks the board as failed.
    if (racing_link(monitor) && monitor->link->memory[1] <= 2) configure_relay(*monitor->link, snapshots.data(), n);
}

void linked_pair::run_linked_frame() {
    if (racers.empty() || !racers[0]) throw std::logic_error("linked cabinets are disconnected");
    const auto mid_frame = [](const model1* m) { return m && m->scanline != 0; };
    if (std::any_of(racers.begin(), racers.end(), mid_frame) || mid_frame(monitor))
        throw std::logic_error("linked cabinets must start at a frame boundary");
    // Called before any scanline runs, so the monitor sees the master as the previous frame left
    // it.
    if (monitor && monitor->callbacks.link_sync) monitor->callbacks.link_sync(racers[0]);
    for (int line = 0; line <= model1::last_scanline; ++line) {
        if (line == exchange_line) exchange();
        for (model1* racer : racers)
            if (racer) racer->run_scanline();
        if (monitor) monitor->run_scanline();
    }
}

void configure_relay(model1_link_board& board, const link_snapshot* snapshots, std::size_t count) {
    if (!board.enable) return;
    if (board.failed) {
        board.memory[0] = 0xFF;
        return;
    }
    if (count < 1 || count > 4) throw std::invalid_argument("Model 1 relay requires one to four racers");
    bool valid = board.memory[1] == 0;
    for (std::size_t k = 0; k < count; ++k) valid = valid && snapshots[k][1] == (k == 0 ? 1 : 2);
    if (!valid) {
        std::fprintf(stderr, "Model 1 relay: expected relay/master/slave modes 0/1/2\n");
        // The failure lasts: exchange passes over a failed monitor from the next frame on, while
        // the racers keep racing.
        board.failed = 1;
        board.exchanged = 0;
        board.memory[0] = 0xFF;
        return;
    }
    board.exchanged = 1;
    board.memory[0] = 1;
    board.memory[2] = 0;
    board.memory[3] = static_cast<uint8_t>(count);
    // Racer k lands in block k + 1, because block 0 is the relay's own. A racer whose byte 4 is
    // zero leaves its earlier block standing.
    for (std::size_t k = 0; k < count; ++k)
        if (snapshots[k][4])
            std::memcpy(&board.memory[own_block + block_bytes * (k + 1)], &snapshots[k][own_block], block_bytes);
    // Header bytes 6-15 come from the master alone.
    std::memcpy(&board.memory[6], &snapshots[0][6], 10);
    board.memory[5] = 0;
    ++board.exchange_count;
}

std::unique_ptr<local_cabinet_link> make_cabinet_link(std::vector<model1*> racers, model1* monitor,
                                                      const std::array<model1*, 5>& slots) {
    return std::make_unique<local_link>(std::move(racers), monitor, slots);
}

} // namespace game::vr
