/*
 * Holds the program's game definitions in one list and answers every query by a linear search on
 * the id. Registration objects fill the list and stop the program on an incomplete or repeated
 * entry, so the lookups can rely on non-null profiles and unique ids. The getters and factories go
 * through get_definition(), which exits for an unknown id, while find() reports it to the caller.
 * A factory a game leaves null yields an empty result instead of a call.
 */
#include "game/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace game {
namespace {

// Function-local so that modules may register from static initialisers in
// any order, before or after the first lookup.
std::vector<definition>& game_registry() {
    static std::vector<definition> entries;
    return entries;
}

// The pointer refers into the vector, so a later registration may invalidate it; keep one only
// once all modules have registered.
const definition* lookup(std::string_view text) {
    for (const definition& d : game_registry()) {
        const id& have = d.profile->id;
        // The sizes are compared first because std::equal takes its length from the stored id and
        // would otherwise read past a shorter `text`.
        if (have.size() == text.size() && std::equal(have.begin(), have.end(), text.begin()))
            return &d;
    }
    return nullptr;
}

[[noreturn]] void unknown_game(id game_id) {
    std::string list;
    for (id each : registered()) {
        if (!list.empty()) list += ", ";
        list.append(each);
    }
    if (list.empty()) list = "none";
    // The id is a view that need not end in a NUL, hence the explicit length.
    std::fprintf(stderr, "no game \"%.*s\" in this program (it has: %s)\n", static_cast<int>(game_id.size()),
                 game_id.data(), list.c_str());
    std::exit(2);
}

} // namespace

registration::registration(const definition& def) {
    // The null tests come first so that the id is read only through a valid profile.
    if (!def.profile || !def.io_profile || !def.video || def.profile->id.empty()) {
        std::fputs("game registration without a profile\n", stderr);
        std::abort();
    }
    if (lookup(def.profile->id)) {
        std::fprintf(stderr, "game \"%.*s\" registered twice\n", static_cast<int>(def.profile->id.size()),
                     def.profile->id.data());
        std::abort();
    }
    // The definition is copied but the profiles it points to are not, so they must outlive the
    // registry.
    game_registry().push_back(def);
}

const definition& get_definition(id game_id) {
    if (const definition* d = lookup(game_id)) return *d;
    unknown_game(game_id);
}

std::vector<id> registered() {
    std::vector<id> ids;
    // Registration order depends on static initialisation across modules; sorting makes the result
    // independent of it.
    for (const definition& d : game_registry()) ids.push_back(d.profile->id);
    // string_view compares bytes as unsigned char, shorter first on a common prefix.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Returns the stored id, not `text`, so the caller may discard its string afterwards.
std::optional<id> find(std::string_view text) {
    if (const definition* d = lookup(text)) return d->profile->id;
    return std::nullopt;
}

const profile* get(id game_id) { return get_definition(game_id).profile; }
const game::io_profile* get_io_profile(id game_id) { return get_definition(game_id).io_profile; }
video_profile* get_video(id game_id) { return get_definition(game_id).video; }

tgp_hle make_tgp_hle(id game_id, model1& machine) {
    const definition& d = get_definition(game_id);
    return d.make_tgp_hle ? d.make_tgp_hle(machine) : tgp_hle{};
}

gameplay_callbacks make_gameplay(id game_id, model1& machine) {
    const definition& d = get_definition(game_id);
    return d.create_gameplay ? d.create_gameplay(machine) : gameplay_callbacks{};
}

std::unique_ptr<auto_play> make_auto_play(id game_id, const std::string& scenario, unsigned seed, bool checked) {
    const definition& d = get_definition(game_id);
    return d.make_auto_play ? d.make_auto_play(scenario, seed, checked) : nullptr;
}

bool script_macro(id game_id, const std::string& name, std::istream& arguments, macro& out) {
    const definition& d = get_definition(game_id);
    // Without a macro function, `arguments` is not read and `out` stays unchanged.
    return d.script_macro ? d.script_macro(name, arguments, out) : false;
}

// The default ignores the machine; a driver overrides it when its inputs depend on machine state.
input_frame auto_play::machine_inputs(int frame, model1&) { return frame_inputs(frame); }

} // namespace game
