#pragma once
// The NVRAM and EEPROM save files: raw images of the battery-backed RAM and of
// the I/O board's 93C46, no header, their length their only check. They are
// read once when a machine is set up and always written whole, through a
// temporary file renamed over the old one, so a reader (or a crash) only
// ever sees a whole old or a whole new file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class model1;

inline constexpr std::size_t nvram_size = 0x10000;
inline constexpr std::size_t eeprom_size = 128;

// True when the file holds exactly `size` bytes, which then go to `to`; any
// other length, or no file, leaves `to` as it was. Prints nothing.
bool read_save_file(const std::string& path, uint8_t* to, std::size_t size);

// Replaces the file's contents with the bytes in one step: "<path>.tmp"
// written, flushed and synced, renamed over the path, then the folder synced
// so that a power cut can't bring the old file back. False (the old file
// untouched, no ".tmp" left) on any failure. Prints nothing.
bool write_save_file(const std::string& path, const uint8_t* data, std::size_t size);

// The EEPROM image a save refers to, byte 2k the high half of word k: the
// low-level I/O board's 93C46 when there is one, else the machine's own
// image in its I/O window.
std::array<uint8_t, eeprom_size> eeprom_image(const model1& machine);
void set_eeprom_image(model1& machine, const std::array<uint8_t, eeprom_size>& image);

// The change hash over the 64 KB NVRAM in address order, then the EEPROM image.
uint64_t input_ram_hash(const model1& machine);

struct save_paths {
    std::string nvram;   // <data>/nvram.sav
    std::string eeprom;  // <data>/eeprom_93c46.sav with a low-level I/O board, else <data>/eeprom.sav
};
save_paths make_save_paths(const model1& machine, const std::string& data);

// Start-up: NVRAM and EEPROM from their files. A file of the wrong length is
// set aside as "<name>.bad" (one log line) so the first write can't destroy
// what may be a player's only copy. When the EEPROM file gives nothing,
// `default_eeprom` is asked once and used when it has exactly 128 bytes.
void read_saves(model1& machine, const save_paths& paths,
                const std::function<std::vector<uint8_t>()>& default_eeprom);

// Shut-down: both files written directly; a failed write logs
// "couldn't save <path>" and changes nothing else.
void write_saves(const model1& machine, const save_paths& paths);
