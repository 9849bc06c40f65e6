#pragma once
// Cabinets linked inside one process: two to four racers, or one racer
// before a Live Monitor, run one frame in scanline lockstep; at line 384 of
// every frame the racers' link memories are gathered, their master and slave
// roles checked, and every racer receives the group's snapshots, while the
// Live Monitor's board is fed as a relay. A racer whose player left keeps
// taking part through a rewritten copy of its last snapshot.
//
// All machines of a group run on the thread that calls run_linked_frame;
// nothing here is locked.
#include "board/link_board.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class model1;
class local_cabinet_link;

namespace game::vr {

// Built for a group's lifetime: while it exists the machines' link boards
// belong to it; destroying it takes them away (the machines live on).
struct linked_pair {
    using retire_function = std::function<link_snapshot(link_snapshot stored, const link_snapshot& live)>;

    // In link order: the first is the master, the others slaves. A retired
    // racer's entry stays; a null entry is a machine taken away.
    std::vector<model1*> racers;
    model1* monitor = nullptr;
    std::vector<link_snapshot> snapshots;  // one per racer, zero at first
    std::vector<retire_function> retired;  // empty unless the racer retired

    // Throws std::invalid_argument unless 1 to 4 distinct racers, with a
    // monitor when there is only one.
    linked_pair(std::vector<model1*> racers, model1* monitor);
    ~linked_pair();
    linked_pair(const linked_pair&) = delete;
    linked_pair& operator=(const linked_pair&) = delete;

    // One frame of every machine. Throws std::logic_error for a group that
    // can't run it (no master, a machine mid-frame, two masters); an
    // exception at line 384 leaves the machines standing there.
    void run_linked_frame();
    // From now on `machine`'s snapshot is its current link memory rewritten
    // by `retire` each frame. False when it isn't a racer, `retire` is empty
    // or the machine has no link board.
    bool retire(model1* machine, retire_function retire);
    // Takes the boards away and tells the machines' modules (link_sync with
    // null); run by the destructor.
    void detach();

private:
    void exchange();
};

// The Live Monitor's board as a relay of the racers' `count` snapshots:
// nothing when disabled, link status 0xFF when failed. Throws
// std::invalid_argument unless 1 to 4 snapshots.
void configure_relay(model1_link_board& board, const link_snapshot* snapshots, std::size_t count);

// The link the game host hands a front end: the group of `racers` with
// `monitor`, and the machines its cabinet numbers 0-4 name (null: none).
std::unique_ptr<local_cabinet_link> make_cabinet_link(std::vector<model1*> racers, model1* monitor,
                                                      const std::array<model1*, 5>& slots);

} // namespace game::vr
