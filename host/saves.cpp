/*
 * Moves the NVRAM and the EEPROM between a machine and its save files. read_saves fills the
 * machine and puts files of the wrong length aside; write_saves takes the images back out and
 * replaces each file. Both kinds of EEPROM storage, a low-level board's words or the bytes in the
 * I/O window, pass through one image, so files and hash share a layout. The boards must be in
 * place first, since they decide both the storage and the file name.
 */
#include "host/saves.h"

#include "board/model1.h"
#include "board/model1io.h"
#include "common/change_hash.h"
#include "common/log.h"
#include "startup/rom_choice.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The low-level board's 93C46 words, the second kind's first as the game
// modules read them; null when the machine has no low-level board.
uint16_t* low_level_words(const model1& m) {
    if (m.io_board2) return m.io_board2->inputs.eeprom;
    if (m.io_board) return m.io_board->inputs.eeprom;
    return nullptr;
}

constexpr std::size_t window_eeprom = 0x100;

// "nvram.sav" gives ".", "/nvram.sav" gives "/" and "a/b/nvram.sav" gives "a/b".
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename is only durable once the folder's entry is on the disk.
void sync_folder(const std::string& path) {
    const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY);
    // Not reported: the new file is already in place, and write_save_file still returns true.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Length of the file, -1 when there is none.
long long file_length(const std::string& path) {
    struct stat st {};
    // Folders and other things that aren't regular files count as none, so read_or_set_aside
    // doesn't rename them.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

// Reads one save; a file of another length is renamed to "<path>.bad".
bool read_or_set_aside(const std::string& path, uint8_t* to, std::size_t size) {
    if (read_save_file(path, to, size)) return true;
    const long long length = file_length(path);
    if (length >= 0) {
        const std::string bad = path + ".bad";
        if (std::rename(path.c_str(), bad.c_str()) == 0)
            m1::log_line("save: %s has %lld bytes, not %zu: ignored and kept as %s\n", path.c_str(), length, size,
                         bad.c_str());
        else
            m1::log_line("save: %s has %lld bytes, not %zu: ignored\n", path.c_str(), length, size);
    }
    return false;
}

} // namespace

bool read_save_file(const std::string& path, uint8_t* to, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // The extra byte exposes a longer file: with 128 bytes wanted, a file of 200 yields 129 and
    // fails the length test.
    std::vector<uint8_t> buffer(size + 1, 0);
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
    std::fclose(f);
    if (got != size) return false;
    std::copy_n(buffer.begin(), size, to);
    return true;
}

bool write_save_file(const std::string& path, const uint8_t* data, std::size_t size) {
    const std::string temporary = path + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) return false;
    // fflush hands stdio's buffer to the system and the fsync below puts it on the disk; both must
    // come before the rename, or a power cut could leave the new name on missing data.
    const bool written = std::fwrite(data, 1, size, f) == size && std::fflush(f) == 0;
    const bool synced = written && ::fsync(::fileno(f)) == 0;
    // Closed whatever failed before; the rename runs only when all three steps succeeded.
    const bool closed = std::fclose(f) == 0;
    if (!written || !synced || !closed || !rename_into_place(path, temporary)) {
        std::remove(temporary.c_str());
        return false;
    }
    sync_folder(path);
    return true;
}

std::array<uint8_t, eeprom_size> eeprom_image(const model1& m) {
    std::array<uint8_t, eeprom_size> image{};
    if (const uint16_t* words = low_level_words(m)) {
        for (std::size_t k = 0; k < eeprom_size / 2; ++k) {
            // Word 0x1234 becomes bytes 0x12, 0x34, whatever the host's byte order.
            image[2 * k] = static_cast<uint8_t>(words[k] >> 8);
            image[2 * k + 1] = static_cast<uint8_t>(words[k]);
        }
    } else {
        std::copy_n(m.io_window_ram + window_eeprom, eeprom_size, image.begin());
    }
    return image;
}

void set_eeprom_image(model1& m, const std::array<uint8_t, eeprom_size>& image) {
    if (uint16_t* words = low_level_words(m)) {
        for (std::size_t k = 0; k < eeprom_size / 2; ++k)
            words[k] = static_cast<uint16_t>(image[2 * k] << 8 | image[2 * k + 1]);
    } else {
        std::copy(image.begin(), image.end(), m.io_window_ram + window_eeprom);
    }
}

uint64_t input_ram_hash(const model1& m) {
    const auto eeprom = eeprom_image(m);
    return m1::change_hash{}
        .add_all(std::span<const uint8_t>(m.backup_ram))
        .add_all(std::span<const uint8_t>(eeprom))
        .value;
}

save_paths make_save_paths(const model1& m, const std::string& data) {
    // Separate names keep the EEPROM file of one kind of storage from being loaded into the other.
    return {data + "/nvram.sav", data + (low_level_words(m) ? "/eeprom_93c46.sav" : "/eeprom.sav")};
}

void read_saves(model1& m, const save_paths& paths, const std::function<std::vector<uint8_t>()>& default_eeprom) {
    // The result is ignored: without a usable file the NVRAM keeps what the machine already holds.
    read_or_set_aside(paths.nvram, m.backup_ram.data(), std::min(m.backup_ram.size(), nvram_size));
    // Read into a local image so that the machine's EEPROM changes only when a complete one is at
    // hand.
    std::array<uint8_t, eeprom_size> image{};
    if (read_or_set_aside(paths.eeprom, image.data(), image.size())) {
        set_eeprom_image(m, image);
        return;
    }
    if (!default_eeprom) return;
    const std::vector<uint8_t> fallback = default_eeprom();
    if (fallback.size() != eeprom_size) return;
    std::copy(fallback.begin(), fallback.end(), image.begin());
    set_eeprom_image(m, image);
}

void write_saves(const model1& m, const save_paths& paths) {
    if (!write_save_file(paths.nvram, m.backup_ram.data(), m.backup_ram.size()))
        m1::log_line("couldn't save %s\n", paths.nvram.c_str());
    const auto image = eeprom_image(m);
    // Tried even when the NVRAM write failed.
    if (!write_save_file(paths.eeprom, image.data(), image.size()))
        m1::log_line("couldn't save %s\n", paths.eeprom.c_str());
}
