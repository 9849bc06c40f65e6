#pragma once
// A game module's own state on a machine, found through the board's hooks
// record. A module's setters use it so that they do nothing on another
// game's machine.
//
// Header-only: the games' modules share it without a library of its own.
#include "board/model1.h"
#include "game/game_types.h"

#include <memory>

namespace game {

// The machine's module state when the machine runs `game_id`; null otherwise.
template <class State>
State* module_state(model1& machine, game::id game_id) {
    if (machine.game_id != game_id) return nullptr;
    return dynamic_cast<State*>(machine.callbacks.state.get());
}

// Runs `change` on the machine's module state, held while it writes; nothing
// on another game's machine.
template <class State, class Change>
void change_module_state(model1& machine, game::id game_id, Change change) {
    if (machine.game_id != game_id) return;
    const std::shared_ptr<game::gameplay_state> held = machine.callbacks.state;
    if (auto* s = dynamic_cast<State*>(held.get())) change(*s);
}

} // namespace game
