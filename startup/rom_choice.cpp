/*
 * Finds the game's ROM images and moves them into the caller's regions. choose_game_set tries the
 * archives on disk first, falling back between the ROM folder, the default folder and the kept
 * copy, and asks the player only when none of them loads. A picked file is checked, copied under
 * the set's own name and loaded from that copy, so the next run takes the disk path. The regions
 * are written only after a successful load. load_roms_from_files is the separate route for already
 * extracted images, and there a missing required image ends the program.
 */
#include "startup/rom_choice.h"

#include "common/log.h"
#include "game/registry.h"

#include <SDL3/SDL_dialog.h>
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_messagebox.h>
#include <SDL3/SDL_timer.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

std::string join(const std::string& folder, const std::string& name) { return (fs::path(folder) / name).string(); }

// Folders compared as paths: "a/b", "a/b/" and "a/./b" are one folder.
bool same_folder(const std::string& a, const std::string& b) {
    // Works on the text alone: symbolic links aren't followed, and a relative path never equals an
    // absolute one.
    auto normal = [](const std::string& s) {
        fs::path p = fs::path(s).lexically_normal();
        if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
        return p;
    };
    return normal(a) == normal(b);
}

// With the error_code overload, a missing file or an unreadable folder gives false instead of an
// exception.
bool regular_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

void make_folders(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows up when the copy is written
}

// An unknown game id gives an empty hint, so the "missing" message can still be printed.
const char* regions_hint(std::string_view game_id) {
    if (auto id = game::find(game_id)) return game::get(*id)->regions_hint.data();
    return "";
}

// Leaves result.regions moved from, so it comes last, once the result has been found ok.
void take_regions(rom_regions& regions, romset::load_result& result) { regions = std::move(result.regions); }

class sdl_rom_choice_dialogs final : public rom_choice_dialogs {
public:
    void prepare() override { SDL_InitSubSystem(SDL_INIT_VIDEO); }

    bool show_message(const std::string& title, const std::string& text) override {
        if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title.c_str(), text.c_str(), nullptr)) return true;
        m1::log_line("couldn't show a message box: %s\n", SDL_GetError());
        return false;
    }

    // SDL's call returns at once and the callback fills `result` later, possibly on another
    // thread. This method must not return before `done` is set, because the callback holds a
    // pointer to the caller's object.
    void pick_zip(file_dialog_result& result) override {
        // Static because SDL reads the filter after the call has returned.
        static const SDL_DialogFileFilter filter{"Arcade ROM sets (zip)", "zip"};
        SDL_ShowOpenFileDialog(
            [](void* user, const char* const* paths, int) {
                collect_dialog_files(*static_cast<file_dialog_result*>(user), paths);
            },
            &result, nullptr, &filter, 1, nullptr, false);
        // Events are pumped and dropped because some platforms deliver the dialog's answer through
        // the event loop. The acquire load pairs with the release store in collect_dialog_files,
        // so the paths are visible once `done` reads true.
        while (!result.done.load(std::memory_order_acquire)) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
            }
            if (!result.done.load(std::memory_order_acquire)) SDL_Delay(10);
        }
    }
};

} // namespace

std::unique_ptr<rom_choice_dialogs> make_sdl_rom_choice_dialogs() { return std::make_unique<sdl_rom_choice_dialogs>(); }

// The paths are copied into strings, since SDL's list is valid only during the callback.
void collect_dialog_files(file_dialog_result& result, const char* const* paths) {
    if (!paths)
        result.failed = true;
    else
        for (; *paths; ++paths) result.paths.emplace_back(*paths);
    // Has to stay the last write: the waiting thread may read or destroy the result as soon as it
    // sees it.
    result.done.store(true, std::memory_order_release);
}

int exit_code_without_set(game_set_choice choice, bool hidden) {
    if (choice == game_set_choice::failed) return 1;
    return hidden ? 1 : 0;
}

// The list may hold just one of the two, even the I/O archive alone, so a list that isn't empty
// doesn't mean a complete set; romset::load decides that.
std::vector<std::string> list_rom_archives(const romset::definition& def, const std::string& folder) {
    std::vector<std::string> archives;
    for (const char* name : {def.zip, romset::io_archive(def)})
        if (regular_file(join(folder, name))) archives.push_back(join(folder, name));
    return archives;
}

// The temporary file lies in the target's own folder, so the rename stays on one file system,
// where POSIX replaces an existing target in one step.
bool rename_into_place(const std::string& target, const std::string& temporary) {
    return std::rename(temporary.c_str(), target.c_str()) == 0;
}

// The target isn't opened for writing, so picking the file that already lies in the ROM folder
// works: it is read in full before the copy replaces it.
bool copy_file_safely(const std::string& source, const std::string& target, std::string& error) {
    std::FILE* in = std::fopen(source.c_str(), "rb");
    if (!in) {
        error = "can't read " + source;
        return false;
    }
    const std::string temporary = target + ".tmp";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        error = "can't write " + temporary;
        return false;
    }
    std::vector<char> buffer(1 << 20);
    bool complete = false;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got == 0) {
            // A read of zero bytes means either the end or an error, and only ferror tells them
            // apart.
            complete = !std::ferror(in);
            break;
        }
        if (std::fwrite(buffer.data(), 1, got, out) != got) break;
    }
    std::fclose(in);
    // Buffered bytes may first reach the disk here, so a full disk can show up as a failing close.
    const bool closed = std::fclose(out) == 0;
    // Evaluated left to right: the rename is tried only after a complete read and a good close.
    // Otherwise the earlier target stays as it was.
    if (!complete || !closed || !rename_into_place(target, temporary)) {
        std::remove(temporary.c_str());
        error = "couldn't write " + target;
        return false;
    }
    return true;
}

// A failed copy is only logged, as the game has already been loaded by then.
void keep_rom_archives(const std::string& kept, const std::string& roms, const std::string& roms_given,
                       const romset::definition& def) {
    if (same_folder(kept, roms) || !roms_given.empty()) return;
    make_folders(kept);
    for (const char* name : {def.zip, romset::io_archive(def)}) {
        const std::string from = join(roms, name), to = join(kept, name);
        if (!regular_file(from)) continue;
        std::error_code ec1, ec2;
        // Sizes stand in for contents, which avoids copying the set again at each start. If either
        // size can't be read, the copy is made.
        if (regular_file(to) && fs::file_size(to, ec1) == fs::file_size(from, ec2) && !ec1 && !ec2) continue;
        std::string error;
        if (!copy_file_safely(from, to, error)) m1::log_line("couldn't keep a copy of %s: %s\n", name, error.c_str());
    }
}

game_set_choice choose_game_set(const romset::definition& def, const std::string& data, const std::string& keep,
                                const std::string& roms_given, rom_regions& regions, rom_choice_dialogs& dialogs,
                                bool hidden) {
    const std::string default_roms = join(data, "roms");
    const std::string roms = roms_given.empty() ? default_roms : roms_given;
    // With a ROM folder given, or without a keep folder, this is the default folder, so the keep
    // folder plays no part.
    const std::string kept = roms_given.empty() && !keep.empty() ? join(keep, "roms") : default_roms;
    const std::string io = romset::io_archive(def);
    // Where a picked set will go. It changes to the default folder below if the given folder holds
    // a broken set.
    std::string copy = roms;
    std::string failure;

    std::vector<std::string> archives = list_rom_archives(def, roms);
    if (!roms_given.empty()) {
        if (!archives.empty()) {
            m1::log_line("the game from the ROM folder %s\n", roms.c_str());
        } else {
            std::error_code ec;
            m1::log_line("ROM folder: no %s in %s%s: looking in %s next\n", def.zip, roms.c_str(),
                         fs::is_directory(roms, ec) ? "" : " (no such folder)", default_roms.c_str());
            // From here `archives` may belong to the default folder although a ROM folder was
            // given; the check after a failed load relies on telling the two apart.
            archives = list_rom_archives(def, default_roms);
            if (!archives.empty()) m1::log_line("the game from %s\n", default_roms.c_str());
        }
    }

    if (!archives.empty()) {
        romset::load_result result = romset::load(def, archives);
        if (result.ok) {
            keep_rom_archives(kept, roms, roms_given, def);
            take_regions(regions, result);
            return game_set_choice::loaded;
        }
        // Becomes the start of the first prompt, or of the hidden run's message, so the player
        // learns why the set on disk was refused.
        failure = result.message + "\n\n";
        // A broken set in the player's ROM folder: the default folder may
        // still hold a good one from an earlier pick.
        if (!roms_given.empty() && same_folder(fs::path(archives.front()).parent_path().string(), roms)) {
            // A set picked now goes to the default folder. The next run then fails on the given
            // folder again and finds the good set through this same fallback.
            copy = default_roms;
            const std::vector<std::string> fallback = list_rom_archives(def, default_roms);
            if (!fallback.empty()) {
                romset::load_result second = romset::load(def, fallback);
                if (second.ok) {
                    m1::log_line("the ROM folder's set: %s; the game from %s\n", result.message.c_str(),
                                 default_roms.c_str());
                    take_regions(regions, second);
                    return game_set_choice::loaded;
                }
            }
        }
    } else if (!same_folder(kept, roms)) {
        // Reached when neither searched folder has an archive. The kept set is loaded where it
        // lies and isn't copied back; if it is broken, that is logged but not added to the prompt.
        const std::vector<std::string> kept_archives = list_rom_archives(def, kept);
        if (!kept_archives.empty()) {
            romset::load_result result = romset::load(def, kept_archives);
            if (result.ok) {
                m1::log_line("the game from %s\n", kept.c_str());
                take_regions(regions, result);
                return game_set_choice::loaded;
            }
            m1::log_line("the game kept in %s: %s\n", kept.c_str(), result.message.c_str());
        }
    }

    if (hidden) {
        // Nobody watches a hidden run: the script that started it hears why.
        const std::string text = failure + "no game found in " + roms + " (hidden: no picker)";
        m1::log_line("%s\n", text.c_str());
        m1::tell_terminal(text.c_str());
        return game_set_choice::gave_up;
    }

    // Delayed until a box is really needed, so a run that finds its set doesn't start the video
    // subsystem here.
    dialogs.prepare();
    const std::string title = def.title;
    const std::string set_text = std::string("the arcade \"") + def.set_name + "\" set (" + def.zip + ")";
    const std::string pairing = "Keep " + io + " beside " + def.zip + "; both are required.";
    const std::string copy_text = "It's copied into " + copy + ", so you only do this once.";
    std::string prompt =
        failure + "Choose your copy of " + title + ": " + set_text + ".\n\n" + pairing + "\n\n" + copy_text;

    // A box that can't be shown means nobody can answer: that is a failed
    // start, not a player who chose to quit.
    auto show = [&](const std::string& text) {
        if (dialogs.show_message(title, text)) return true;
        m1::log_line("%s\n", text.c_str());
        m1::tell_terminal(text.c_str());
        return false;
    };
    // Each pass shows the prompt and opens the picker. A wrong file, a failed copy or a failed
    // load rewrites the prompt and goes round again; a good load, a cancel, a missing picker or a
    // box that can't be shown leaves.
    for (;;) {
        if (!show(prompt)) return game_set_choice::failed;
        // Made anew in each pass: a `done` left true from the last pick would end the wait at
        // once.
        file_dialog_result picked;
        dialogs.pick_zip(picked);
        if (picked.failed) {
            const std::string message = std::string("There's no file picker here. Put your ") + def.zip + " and " + io +
                                        " in this folder, then start the game again:\n\n" + copy;
            // Created first, so the folder named in the message is there for the player to fill.
            make_folders(copy);
            return show(message) ? game_set_choice::gave_up : game_set_choice::failed;
        }
        if (picked.paths.empty()) return game_set_choice::gave_up;

        const std::string& chosen = picked.paths.front();
        // Checked before copying, so a wrong pick can't replace a set already in the folder.
        if (!romset::is_game_set(def, chosen)) {
            prompt = fs::path(chosen).filename().string() + " isn't the arcade " + title + " set.\n\nChoose your " +
                     def.zip + ".\n\n" + copy_text;
            continue;
        }
        make_folders(copy);
        std::string error;
        // Saved under the set's own name whatever the picked file was called, because
        // list_rom_archives looks for that exact name.
        if (!copy_file_safely(chosen, join(copy, def.zip), error)) {
            prompt = "Couldn't copy it into " + copy + ": " + error + "\n\nChoose your " + def.zip + ".";
            continue;
        }
        // The dialog returns one file, so its companion is looked for beside it. Its absence isn't
        // an error yet: an I/O archive already in the target folder may complete the set.
        const std::string io_beside = join(fs::path(chosen).parent_path().string(), io);
        std::error_code ec;
        if (fs::exists(io_beside, ec) && !copy_file_safely(io_beside, join(copy, io), error)) {
            prompt = "Couldn't copy " + io + " into " + copy + ": " + error + "\n\n" + pairing;
            continue;
        }
        // Lists the target folder again instead of using the picked paths, which proves the copies
        // that later runs depend on.
        romset::load_result result = romset::load(def, list_rom_archives(def, copy));
        if (result.ok) {
            // Without a given ROM folder the set was just copied into `roms`, so it can be kept
            // from there; with one, this call returns at once.
            keep_rom_archives(kept, roms, roms_given, def);
            take_regions(regions, result);
            return game_set_choice::loaded;
        }
        prompt = result.message + "\n\n" + pairing + "\n\nChoose " + set_text + ".";
    }
}

// A file of exactly `limit` bytes is accepted; the default is 64 << 20, or 67,108,864 bytes. An
// empty file gives an empty vector.
std::vector<uint8_t> read_whole_file(const std::string& path, std::string_view game_id, uint64_t limit) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "missing %s (%s)\n", path.c_str(), regions_hint(game_id));
        std::exit(1);
    }
    // The size comes from the file itself; it is bounded before anything is
    // allocated, and a read that ends early is an error, not a short image.
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec || size > limit) {
        std::fclose(f);
        std::fprintf(stderr, "%s: not a ROM image (%s)\n", path.c_str(),
                     ec ? ec.message().c_str() : "larger than any region");
        std::exit(1);
    }
    std::vector<uint8_t> bytes(size);
    const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
    // Also catches a file that shrank after its size was taken: fewer bytes arrive than were
    // allocated.
    const bool failed = std::ferror(f) != 0 || got != bytes.size();
    std::fclose(f);
    if (failed) {
        std::fprintf(stderr, "couldn't read %s\n", path.c_str());
        std::exit(1);
    }
    return bytes;
}

void load_roms_from_files(rom_regions& regions, const std::string& folder, std::string_view game_id) {
    rom_regions loaded;
    loaded.game_id = game_id;
    loaded.playback_machine = false;
    // These images are required: read_whole_file ends the program at the first one it can't open.
    for (auto index : {rom_regions::maincpu, rom_regions::copro_tables, rom_regions::polygons, rom_regions::sndcpu,
                       rom_regions::pcm1, rom_regions::pcm2})
        loaded.images[index] = read_whole_file(folder + "/" + std::string(rom_regions::names[index]) + ".bin", game_id);
    // These may be absent, so each is opened once as a test before read_whole_file, which would
    // exit. One that opens must still pass the size and read checks.
    for (auto index : {rom_regions::copro_data, rom_regions::tgp_program, rom_regions::ioboard, rom_regions::ioboard2,
                       rom_regions::mpegcpu, rom_regions::mpeg}) {
        const std::string path = folder + "/" + std::string(rom_regions::names[index]) + ".bin";
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            std::fclose(f);
            loaded.images[index] = read_whole_file(path, game_id);
        }
    }
    regions = std::move(loaded);
}
