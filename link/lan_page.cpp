/*
 * Builds the LAN menu page from the connection, the link group and the name entry, and carries out
 * what its rows ask for. Each build reads the connection's role afresh and picks one of three
 * layouts: in a room, joining, or neither. Starting and leaving only raise a flag the session
 * owns, while create, find and join act on the connection at once and then rebuild the page. A
 * typed name passes through the menu's text capture, is checked and ends in the settings file. A
 * room action makes up a name first when there is none, because the context is opened with it.
 */
#include "link/lan_page.h"

#include "game/vr/game_host.h"
#include "link/lan/lan.h"
#include "link/lan_session.h"
#include "menu/game_menu.h"
#include "startup/settings.h"
#include "startup/settings_writer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr double lan_toast_seconds = 4.0;
constexpr const char* name_prompt =
    "Typing replaces the name. Enter saves, Esc cancels. A-Z, 0-9, space, . and - (10 characters).";

// A name from the wire or a record, cut at its field whether or not it
// ends there. The menu escapes it on its way into the markup.
std::string field_text(const char (&field)[lan_name_length + 1]) {
    // The length is bounded by the field, so a name that fills it without a terminator is still
    // read no further than lan_name_length characters.
    return std::string(field, strnlen(field, lan_name_length));
}

// Lower case is refused here, which is why append_lan_name_text raises letters to capitals before
// asking.
bool allowed_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '.';
}

menu_item info_row(std::string label, std::string help = {}) {
    menu_item row;
    row.label = std::move(label);
    row.help = std::move(help);
    row.info = true;
    return row;
}

menu_item action_row(std::string label, std::string help, std::function<void()> activate) {
    menu_item row;
    row.label = std::move(label);
    row.help = std::move(help);
    row.activate = std::move(activate);
    return row;
}

// Without a callback the default answers stand, and those pass every test in check_lan_allowed.
lan_play_check play_of(const lan_page_host& host) { return host.play ? host.play() : lan_play_check{}; }

// After an action the page shows the state it led to.
void show_new_state(const lan_page_host& host) {
    // The rows are chosen while the page is built, so a changed role or message needs a whole new
    // page, not just a redraw.
    if (host.menu) host.menu->update_page(build_lan_page(host));
}

// Create and Find: the checks, a name, a context, then the action itself.
void room_action(const lan_page_host& host, bool (*action)(lan_connection&)) {
    // The order matters: the play check comes before anything is saved or opened, and the name
    // must exist before the context is opened with it. The first step that fails stops the rest,
    // and the rebuilt page shows the message it left.
    if (!check_lan_allowed(play_of(host), host.menu) || !ensure_lan_name(host) ||
        !open_lan_context(*host.lan, host.settings->lan_name))
        return show_new_state(host);
    // Cleared before the action, so any text on the rebuilt page comes from this attempt. The
    // action reports failure through that message, so its result is not used here.
    host.lan->message.clear();
    action(*host.lan);
    show_new_state(host);
}

bool valid_entry(const std::string& name) {
    // The empty test has to come first, because front() and back() need at least one character. "A
    // B" passes; "" and " AB" do not.
    if (name.empty() || name.size() > std::size_t(lan_name_length) || name.front() == ' ' || name.back() == ' ')
        return false;
    return std::all_of(name.begin(), name.end(), allowed_name_char);
}

// Enter or the south button: false while the entry can't be saved.
bool try_save_entry(const lan_page_host& host) {
    lan_name_entry& entry = *host.entry;
    // After refused text Enter does nothing, and the error stays up, until a backspace or an
    // accepted character clears the flag.
    if (entry.invalid) return false;
    if (!valid_entry(entry.text)) {
        entry.error = lan_name_spaces_error;
        return false;
    }
    // Copied now because save_lan_name overwrites the setting; compared afterwards, the old and
    // new names would always look equal.
    const std::string before = host.settings->lan_name;
    if (!save_lan_name(host, entry.text)) return false;
    // The search announced the old name: the next one announces the new.
    if (entry.text != before && lan_role_of(host.lan->context) == lan_searching) stop_lan_search(*host.lan);
    host.lan->message.clear();
    entry.editing = false;
    entry.error.clear();
    return true;
}

} // namespace

bool check_lan_allowed(const lan_play_check& play, game_menu* menu) {
    // Returns false in every case, so a refusal is a single return. Without a menu the text is
    // dropped but the refusal stands.
    const auto toast = [menu](const char* text) {
        if (menu) menu->toast(text, lan_toast_seconds, game_menu::toast_side::standard);
        return false;
    };
    // A running monitor and the bare setting each refuse on their own. The wording mentions Live
    // Monitor only for a game that offers one.
    if (!play.pc_play_style || play.local_players != 1 || play.monitor_exists || play.monitor_setting)
        return toast(play.offers_monitor ? "LAN needs PC play, one local player and Live Monitor off."
                                         : "LAN needs PC play and one local player.");
    if (!play.joinable) return toast("Finish the current game before joining a LAN room.");
    return true;
}

bool ensure_lan_name(const lan_page_host& host) {
    if (!host.settings->lan_name.empty()) return true;
    // The number runs from 0 to 9999 without padding, so the longest result, such as "RACER-9999",
    // has exactly ten characters.
    const std::string name = std::string(lan_two_computer_wording(host.max_players) ? "PILOT-" : "RACER-") +
                             std::to_string(SDL_rand(10000));
    if (!save_lan_name(host, name)) return set_lan_message(*host.lan, lan_name_save_error);
    return true;
}

bool append_lan_name_text(lan_name_entry& entry, const std::string& typed) {
    // The text is built in a copy, so a refusal halfway leaves the entry whole. With "ABCDEFGH" in
    // the entry, typing "xyz" takes X and Y, finds no room for Z, and the entry still reads
    // "ABCDEFGH".
    std::string text = entry.replace ? std::string() : entry.text;
    for (char c : typed) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (!allowed_name_char(c) || text.size() >= std::size_t(lan_name_length)) return false;
        text += c;
    }
    entry.text = std::move(text);
    entry.replace = false;
    return true;
}

bool save_lan_name(const lan_page_host& host, const std::string& name) {
    app_settings& settings = *host.settings;
    const std::string previous = settings.lan_name;
    // The file is written from the settings object, so the name goes in first and is put back if
    // the write fails.
    settings.lan_name = name;
    // The current controls go into the same object before the write. Unlike the name, they stay
    // there when the write fails.
    if (host.controls) settings.players[0] = *host.controls;
    // Without a game nothing is written, and that counts as a failed save.
    const bool written = host.game && write_settings_file(settings, host.data_folder + "/settings.ini", *host.game);
    if (written) return true;
    settings.lan_name = previous;
    if (host.entry) host.entry->error = lan_name_save_error;
    return false;
}

void begin_lan_name_entry(const lan_page_host& host) {
    lan_name_entry& entry = *host.entry;
    entry.text = host.settings->lan_name;
    // The old name stays visible until the first typed text replaces it, so Enter pressed straight
    // away saves it unchanged.
    entry.replace = true;
    entry.error.clear();
    entry.invalid = false;
    entry.editing = true;
    if (!host.menu) return;
    // Both callbacks hold their own copy of the host, because they run after this call has
    // returned. Its pointers must stay valid until the capture ends.
    if (!host.menu->capture_text(
            name_prompt, [host](const SDL_Event& event) { return lan_name_event(host, event); },
            [host] { cancel_lan_name_entry(host); })) {
        entry.editing = false;
        entry.error = "Cannot open text input. Check your keyboard settings.";
    }
}

// Gives true only after a successful save or a cancel with the east button; a refused save keeps
// the capture open for correction.
bool lan_name_event(const lan_page_host& host, const SDL_Event& event) {
    lan_name_entry& entry = *host.entry;
    bool done = false;
    switch (event.type) {
    case SDL_EVENT_KEY_DOWN:
        if (event.key.scancode == SDL_SCANCODE_BACKSPACE) {
            // While the old name is still waiting to be replaced, one backspace clears all of it;
            // later ones take off a single character. The empty test guards pop_back, which is
            // undefined on an empty string.
            if (entry.replace) entry.text.clear();
            else if (!entry.text.empty()) entry.text.pop_back();
            entry.replace = false;
            entry.invalid = false;
            entry.error.clear();
        } else if ((event.key.scancode == SDL_SCANCODE_RETURN || event.key.scancode == SDL_SCANCODE_KP_ENTER) && !event.key.repeat) {
            // Key repeats do not get here, so holding Enter down cannot save again and again.
            done = try_save_entry(host);
        }
        break;
    case SDL_EVENT_TEXT_INPUT:
        // A null text pointer is turned into an empty string, since a std::string cannot be made
        // from null.
        if (append_lan_name_text(entry, event.text.text ? event.text.text : "")) {
            entry.invalid = false;
            entry.error.clear();
        } else {
            entry.invalid = true;
            entry.error = lan_name_rules_error;
        }
        break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        if (event.gbutton.button == SDL_GAMEPAD_BUTTON_SOUTH) {
            done = try_save_entry(host);
        } else if (event.gbutton.button == SDL_GAMEPAD_BUTTON_EAST) {
            entry.editing = false;
            entry.error.clear();
            done = true;
        }
        break;
    default: break;
    }
    // The row has to show the new text or error while the entry goes on.
    if (!done && host.menu) host.menu->refresh();
    return done;
}

void cancel_lan_name_entry(const lan_page_host& host) {
    // The typed text is left behind harmlessly: the next entry starts again from the saved name.
    host.entry->editing = false;
    host.entry->error.clear();
}

menu_page build_lan_page(const lan_page_host& host) {
    const bool two = lan_two_computer_wording(host.max_players);
    lan_connection& lan = *host.lan;
    menu_page page;
    page.title = "LAN";
    page.help = two ? "Two computers on the same local network; one player on each."
                    : "Two to four computers on the same local network; one racer on each.";
    std::vector<menu_item>& rows = page.items;

    if (!lan.message.empty()) rows.push_back(info_row(lan.message));
    // The group counts as linked from the accepted start on, before the boards have exchanged
    // anything; until that first exchange the row says "Preparing linked cabinets".
    const bool linked = host.link && host.link->own_cabinet != 0;
    if (linked)
        rows.push_back(info_row(host.link->exchanged ? (two ? "Linked game" : "Linked race") : "Preparing linked cabinets",
                                "Only the host can pause. Resume counts down 3, 2, 1."));

    const int state = lan_role_of(lan.context);
    if (lan.context && (state == lan_in_room || state == lan_playing)) {
        lan_member members[lan_most_members];
        // The clamp keeps the loop inside the array, and turns a negative count into no rows.
        const int count = std::clamp(lan_members(lan.context, members), 0, lan_most_members);
        for (int i = 0; i < count; ++i) {
            const lan_member& m = members[i];
            // The first match wins: the own row always says "(you)", and a member that is not
            // alive shows "(waiting)" whatever its status.
            const char* mark = m.self ? " (you)" : !m.alive ? " (waiting)" : m.status == 1 ? " (ready)" : " (busy)";
            rows.push_back(info_row(field_text(m.name) + mark));
        }
        // Start is offered only to the host of a room that is not linked yet; the other members
        // get the waiting row, and a linked game shows neither.
        if (!linked && lan_hosting(lan.context)) {
            // The action keeps just this pointer, so the flag must outlive the page.
            bool* start = host.start_requested;
            rows.push_back(action_row(two ? "Start linked game" : "Start linked race",
                                      two ? "Two players, both ready. Start the linked session, then press Start to play."
                                          : "Two to four racers, all ready. Start the linked session, then use Start to race.",
                                      [start] { *start = true; }));
        } else if (!linked) {
            rows.push_back(info_row("Waiting for host to start"));
        }
        bool* leave = host.leave_requested;
        rows.push_back(action_row("Leave room",
                                  two ? "End the linked game and return to solo play."
                                      : "End the linked race and return to solo play.",
                                  [leave] { *leave = true; }));
    } else if (lan.context && state == lan_joining) {
        rows.push_back(info_row("Joining room..."));
        bool* leave = host.leave_requested;
        rows.push_back(action_row("Cancel", {}, [leave] { *leave = true; }));
    } else {
        // This branch covers both an idle connection and a running search, so a searching player
        // can still create a room.
        rows.push_back(action_row("Create room", "Other computers on this network can find your room automatically.",
                                  [host] { room_action(host, create_lan_room); }));
        rows.push_back(action_row("Find rooms", "Search this local network. No IP address is needed.",
                                  [host] { room_action(host, start_lan_search); }));
        if (lan.context && state == lan_searching) {
            lan_room found[lan_most_rooms];
            const int count = std::clamp(lan_rooms(lan.context, found), 0, lan_most_rooms);
            std::vector<lan_room> rooms(found, found + count);
            // Sorting by id gives the rooms a fixed order, whatever order the library lists them
            // in.
            std::sort(rooms.begin(), rooms.end(), [](const lan_room& a, const lan_room& b) { return a.id < b.id; });
            for (const lan_room& room : rooms) {
                // The room is captured by value, because the list it comes from is gone by the
                // time the row is chosen.
                menu_item row = action_row(field_text(room.host_name), "Join this room.", [host, room] {
                    // Asked again here, since local play may have changed after the search began.
                    // No name or context step is needed: a search already has both.
                    if (!check_lan_allowed(play_of(host), host.menu)) return;
                    join_lan_room(*host.lan, room);
                    show_new_state(host);
                });
                // One computer in a room for four shows as "1/4". The text is fixed when the page
                // is built, so a new count appears with the next build.
                const std::string value = std::to_string(room.computers) + "/" + std::to_string(host.max_players);
                row.value = [value] { return value; };
                rows.push_back(std::move(row));
            }
            if (count == 0) rows.push_back(info_row("Searching for rooms..."));
            rows.push_back(action_row("Stop searching", {}, [host] {
                stop_lan_search(*host.lan);
                show_new_state(host);
            }));
        }
        menu_item name = action_row("Your name",
                                    "Up to 10 letters, numbers, spaces, dots or hyphens. Changing it stops a room search.",
                                    [host] { begin_lan_name_entry(host); });
        // Value and error are read each time they are asked for, so typing shows without a
        // rebuild. During the entry the bar stands for the cursor, as in "ANNA|".
        name.value = [host] { return host.entry->editing ? host.entry->text + "|" : host.settings->lan_name; };
        name.error = [host] { return host.entry->error; };
        rows.push_back(std::move(name));
    }

    game_menu* menu = host.menu;
    rows.push_back(action_row("Back", "Return to the previous menu.", [menu] {
        if (menu) menu->pop();
    }));
    return page;
}
