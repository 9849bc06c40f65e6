/*
 * Loads and stores the files that keep a cabinet's state between runs: NVRAM, EEPROM, settings
 * and, where a path is set, an options text. Loading looks in the cabinet's folder, then for slot
 * 0 in a second folder, and for an EEPROM falls back to the host's default image. Saving has two
 * paths: one writes at once and reports failure, the other queues NVRAM, EEPROM and options,
 * without settings, on the session's writer. Both get their bytes from the same helpers, so the
 * baselines kept for a LAN game replace slot 0's shared values either way.
 */
#include "link/session.h"

#include "host/saves.h"
#include "startup/settings_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Missing and failed are kept apart because a missing file allows a fallback or a default, while a
// failed look must stop the load.
enum class save_status { found, missing, failed };

save_status inspect_save(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) return save_status::found;
    // Only ENOENT counts as missing. Another error, such as a denied folder, may hide an existing
    // save, so it must not lead to defaults that a later save would write over it.
    if (errno == ENOENT) return save_status::missing;
    std::fprintf(stderr, "two cabinets: cannot inspect save %s: %s\n", path.c_str(), std::strerror(errno));
    return save_status::failed;
}

const char* eeprom_file_name(const model1& m) { return m.io_board || m.io_board2 ? "eeprom_93c46.sav" : "eeprom.sav"; }

// The NVRAM as it is saved. During a LAN game cabinet 1 played with the
// host's shared values in the shared range: the player's own ones, kept
// when the game started, are what its file gets. A baseline that doesn't
// fit the range exactly, or a range outside the NVRAM, is ignored.
// `scratch` holds the copy when one is needed; else the machine's own bytes are saved.
const std::vector<uint8_t>& nvram_to_save(session_state& s, session_cabinet& c, int slot,
                                          std::vector<uint8_t>& scratch) {
    if (slot != 0 || s.lan_nvram_baseline.empty()) return c.backup_ram;
    scratch = c.backup_ram;
    const auto [offset, length] = c.host->shared_nvram_range();
    // The length is compared with what remains after the offset, so the sum cannot overflow: with
    // 100 bytes and offset 90, a length of 10 passes and 11 does not. The offset test has to come
    // first, or the subtraction would wrap.
    if (s.lan_nvram_baseline.size() == length && offset <= scratch.size() && length <= scratch.size() - offset)
        std::copy(s.lan_nvram_baseline.begin(), s.lan_nvram_baseline.end(), scratch.begin() + offset);
    return scratch;
}

// Unlike the NVRAM, the EEPROM is replaced whole: slot 0 gets the baseline if it has exactly
// eeprom_size bytes, and otherwise the cabinet's current image is used.
std::array<uint8_t, eeprom_size> eeprom_to_save(session_state& s, session_cabinet& c, int slot) {
    if (slot == 0 && s.lan_eeprom_baseline.size() == eeprom_size) {
        std::array<uint8_t, eeprom_size> image;
        std::copy(s.lan_eeprom_baseline.begin(), s.lan_eeprom_baseline.end(), image.begin());
        return image;
    }
    return eeprom_image(c);
}

} // namespace

// Returns false only for a save that exists but can't be used, a failed look or a default image of
// the wrong size. With no save and no default it returns true and leaves the destination as the
// caller filled it.
bool read_cabinet_saves(session_state& s, session_cabinet& cabinet, int slot, const std::string& name,
                        uint8_t* destination, std::size_t size, bool is_eeprom) {
    std::string path = cabinet.save_folder + "/" + name;
    save_status status = inspect_save(path);
    if (status == save_status::missing && slot == 0) {
        // Player 1's saves used to live beside the other players'.
        path = s.data_folder + "/two-cabinets/1/" + name;
        status = inspect_save(path);
    }
    if (status == save_status::failed) return false;
    if (status == save_status::found) {
        if (read_save_file(path, destination, size)) return true;
        std::fprintf(stderr, "two cabinets: could not read save %s (expected %zu bytes)\n", path.c_str(), size);
        return false;
    }
    if (!is_eeprom) return true;
    const std::vector<uint8_t> image = cabinet.host->default_eeprom(cabinet);
    if (image.empty()) return true;
    if (image.size() != size) {
        std::fprintf(stderr, "two cabinets: invalid default EEPROM size for cabinet %d\n", slot + 1);
        return false;
    }
    std::copy(image.begin(), image.end(), destination);
    return true;
}

bool save_cabinet_files(session_state& s) {
    // A queued older image must not land over the newer one written here.
    if (s.saves) s.saves->wait_idle();
    bool all = true;
    const int views = s.view_count();
    const bool menu_open = s.menu && s.menu->is_open;
    for (int slot = 0; slot < views; ++slot) {
        session_cabinet* c = s.cabinets[slot].get();
        if (!c) continue;
        // Committing changes what the machine holds, so it comes before the images are taken
        // below. It is skipped while the menu is open or an EEPROM baseline is kept.
        if (!menu_open && s.lan_eeprom_baseline.empty()) c->host->commit_machine_settings();
        if (slot < s.player_count) c->settings.players[0] = s.players[slot].controls;
        bool ok = true;
        std::vector<uint8_t> scratch;
        const std::vector<uint8_t>& nvram = nvram_to_save(s, *c, slot, scratch);
        // The write stands before "&& ok" so that it still runs after an earlier failure; the
        // other way round, one bad file would keep the rest from being saved.
        ok = write_save_file(c->save_folder + "/nvram.sav", nvram.data(), nvram.size()) && ok;
        const std::array<uint8_t, eeprom_size> eeprom = eeprom_to_save(s, *c, slot);
        ok = write_save_file(c->save_folder + "/" + eeprom_file_name(*c), eeprom.data(), eeprom.size()) && ok;
        const std::string settings_path = (slot == 0 ? s.data_folder : c->save_folder) + "/settings.ini";
        ok = write_settings_file(c->settings, settings_path, *c->host) && ok;
        if (!c->options_path.empty()) {
            const std::string text = c->host->options_text();
            ok = write_save_file(c->options_path, reinterpret_cast<const uint8_t*>(text.data()), text.size()) && ok;
        }
        if (!ok) {
            std::fprintf(stderr, "two cabinets: could not save %s\n", c->save_folder.c_str());
            all = false;
        }
    }
    // Past this point only settings of players without a running cabinet are written, using
    // cabinet 0's host, which is why that cabinet must exist.
    if (!s.on_demand || !s.profile || !s.cabinets[0]) return all;
    // The players who don't play now keep the controls they were given.
    for (int n = s.player_count + 1; n <= std::min(s.profile->most_players, 4); ++n) {
        app_settings& own = s.player_settings[n - 1];
        own.players[0] = s.players[n - 1].controls;
        const std::string folder = s.data_folder + "/two-cabinets/" + std::to_string(n);
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            std::fprintf(stderr, "local multiplayer: cannot create %s: %s\n", folder.c_str(), error.message().c_str());
            return false;
        }
        if (!write_settings_file(own, folder + "/settings.ini", *s.cabinets[0]->host)) {
            std::fprintf(stderr, "local multiplayer: could not save player %d controls\n", n);
            all = false;
        }
    }
    return all;
}

void queue_cabinet_saves(session_state& s) {
    if (!s.saves) return;
    const int views = s.view_count();
    // Everything the writer takes is copied there: these only live for the call.
    std::array<std::vector<uint8_t>, session_slots> scratch;
    std::array<std::array<uint8_t, eeprom_size>, session_slots> eeproms;
    std::array<std::string, session_slots> options;
    std::vector<save_writer::bytes_of_file> files;
    for (int slot = 0; slot < views; ++slot) {
        session_cabinet* c = s.cabinets[slot].get();
        if (!c) continue;
        const std::vector<uint8_t>& nvram = nvram_to_save(s, *c, slot, scratch[slot]);
        files.push_back({c->save_folder + "/nvram.sav", nvram.data(), nvram.size()});
        eeproms[slot] = eeprom_to_save(s, *c, slot);
        files.push_back({c->save_folder + "/" + eeprom_file_name(*c), eeproms[slot].data(), eeprom_size});
        if (!c->options_path.empty()) {
            options[slot] = c->host->options_text();
            files.push_back({c->options_path, reinterpret_cast<const uint8_t*>(options[slot].data()),
                             options[slot].size()});
        }
    }
    s.saves->queue_all(files);
}
