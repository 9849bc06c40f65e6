#include "host/gamepads.h"

#include "common/log.h"

#include <SDL3/SDL_stdinc.h>

#include <algorithm>
#include <set>
#include <vector>

namespace {

SDL_JoystickID id_of(SDL_Gamepad* pad) { return pad ? SDL_GetGamepadID(pad) : 0; }

} // namespace

std::string gamepad_guid(SDL_JoystickID id) {
    char text[64] = {};
    SDL_GUIDToString(SDL_GetGamepadGUIDForID(id), text, sizeof text);
    return text;
}

std::vector<std::string> pad_choices() {
    int count = 0;
    SDL_JoystickID* listed = SDL_GetGamepads(&count);
    if (!listed) return {};
    std::vector<std::string> choices{"auto"};
    for (int i = 0; i < count; ++i) {
        std::string guid = gamepad_guid(listed[i]);
        if (std::find(choices.begin(), choices.end(), guid) == choices.end()) choices.push_back(std::move(guid));
    }
    SDL_free(listed);
    choices.push_back("none");
    return choices;
}

std::string stepped_pad_choice(const std::vector<std::string>& choices, const std::string& current, int step) {
    if (choices.empty()) return current;
    const int n = static_cast<int>(choices.size());
    const auto at = std::find(choices.begin(), choices.end(), current);
    const int position = at == choices.end() ? 0 : static_cast<int>(at - choices.begin());
    return choices[static_cast<size_t>(((position + step) % n + n) % n)];
}

bool open_gamepads(std::array<SDL_Gamepad*, gamepad_players>& handles,
                   const std::array<const player_controls*, gamepad_players>& players, bool swap,
                   const std::array<SDL_JoystickID, gamepad_players>& pinned, const gamepad_calls& calls) {
    int count = 0;
    SDL_JoystickID* listed = SDL_GetGamepads(&count);
    if (!listed) {
        m1::log_line("Couldn't enumerate gamepads: %s\n", SDL_GetError());
        return false;
    }
    const std::vector<SDL_JoystickID> ids(listed, listed + count);
    SDL_free(listed);

    std::array<SDL_JoystickID, gamepad_players> before{};
    for (int p = 0; p < gamepad_players; ++p) before[p] = id_of(handles[p]);
    std::array<SDL_Gamepad*, gamepad_players> chosen{};
    std::array<bool, gamepad_players> settled{};  // served, or its pinned pad failed: no more tries this call
    std::vector<bool> taken(ids.size(), false);

    // A pad that won't open is tried again at every call (once a second);
    // its message comes once per gamepad, not once a second.
    static std::set<SDL_JoystickID> reported;
    auto take = [&](size_t index) -> SDL_Gamepad* {
        taken[index] = true;
        const SDL_JoystickID id = ids[index];
        for (SDL_Gamepad* held : handles)
            if (held && id_of(held) == id) return held;
        SDL_Gamepad* pad = calls.open(id);
        if (!pad && reported.insert(id).second)
            m1::log_line("Couldn't open gamepad %u: %s (will retry)\n", static_cast<unsigned>(id), SDL_GetError());
        return pad;
    };

    // A gamepad that claimed a player is theirs whatever pad they chose
    // (though "none" is never served); when it won't open, the player waits
    // for it rather than taking another.
    for (int p = 0; p < gamepad_players; ++p) {
        if (!players[p] || !pinned[p] || players[p]->pad == "none") continue;
        for (size_t i = 0; i < ids.size(); ++i)
            if (!taken[i] && ids[i] == pinned[p]) {
                chosen[p] = take(i);
                settled[p] = true;
                break;
            }
    }
    // Pass 0: a GUID choice takes that controller; pass 1: "auto" takes the
    // first free one; pass 2: everyone left but "none".
    for (int pass = 0; pass < 3; ++pass)
        for (int p = 0; p < gamepad_players; ++p) {
            if (!players[p] || settled[p]) continue;
            const std::string& choice = players[p]->pad;
            if (choice == "none") continue;
            const bool guid = choice != "auto";
            if ((pass == 0 && !guid) || (pass == 1 && guid)) continue;
            for (size_t i = 0; i < ids.size() && !chosen[p]; ++i) {
                if (taken[i] || (pass == 0 && gamepad_guid(ids[i]) != choice)) continue;
                chosen[p] = take(i);
            }
            settled[p] = chosen[p] != nullptr;
        }

    if (swap && chosen[0] && chosen[1]) std::swap(chosen[0], chosen[1]);
    for (int p = 0; p < gamepad_players; ++p) {
        SDL_Gamepad* held = handles[p];
        const bool kept = std::find(chosen.begin(), chosen.end(), held) != chosen.end();
        const bool closed_already = std::find(handles.begin(), handles.begin() + p, held) != handles.begin() + p;
        if (held && !kept && !closed_already) calls.close(held);
    }
    handles = chosen;
    for (int p = 0; p < gamepad_players; ++p)
        if (id_of(handles[p]) != before[p]) return true;
    return false;
}
