#pragma once
// A synthetic Model 1 machine of any registered game, for the game modules'
// tests: an idle program image (no game code), an optional low-level I/O
// board, and helpers that set the V60's registers and put bytes into the
// machine through the board's own stores. Tile, character and palette words
// go through the bus, so the tile caches see them as V60 writes; TGP and
// display-list words too, so the game's hooks fire as they do in a run.
//
// Header-only: linking it pulls in no game module.
#include "board/model1.h"
#include "tests/support/v60_boot_image.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace test_support {

struct synthetic_machine_options {
    bool io_board = false;                 // a low-level I/O board holds the EEPROM
    bool advanced_io_board = false;        // the advanced I/O board instead
    std::size_t program_size = 0x1000000;  // the V60 image (idles at reset)
    std::vector<uint8_t> polygons{};       // the polygon ROM
    std::vector<uint8_t> tgp_program{};    // a TGP program image: the TGP runs on its core
    std::vector<uint8_t> program{};        // the V60 image itself, in place of the idle one
};

class synthetic_machine {
public:
    explicit synthetic_machine(std::string_view game_id, synthetic_machine_options options = {}) {
        model1::regions r;
        std::vector<uint8_t> program = std::move(options.program);
        if (program.empty()) {
            program = v60asm::boot_image();
            program.resize(options.program_size, 0xFF);
        }
        r.images[model1::regions::maincpu] = std::move(program);
        r.images[model1::regions::polygons] = std::move(options.polygons);
        r.images[model1::regions::tgp_program] = std::move(options.tgp_program);
        if (options.io_board) r.images[model1::regions::ioboard] = {0x18, 0xFE};  // JR $: the Z80 idles
        if (options.advanced_io_board) r.images[model1::regions::ioboard2] = {0x18, 0xFE};
        r.game_id = game_id;
        machine_ = std::make_unique<model1>(std::move(r));
        machine_->reset();
    }

    model1& machine() { return *machine_; }
    model1* operator->() { return machine_.get(); }

    // ---- The V60 ----
    void set_register(int n, uint32_t value) { machine_->cpu.reg[n] = value; }
    void set_pc(uint32_t pc) { machine_->cpu.reg[v60_device::R_PC] = pc; }

    // ---- Memory through the bus: RAM, tile, character and palette RAM ----
    void poke8(uint32_t address, uint8_t value) { machine_->write8(address, value); }
    void poke16(uint32_t address, uint16_t value) { machine_->write16(address, value); }
    void poke32(uint32_t address, uint32_t value) { machine_->write32(address, value); }
    void poke_float(uint32_t address, float value) { poke32(address, std::bit_cast<uint32_t>(value)); }
    void poke_bytes(uint32_t address, const uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) poke8(address + uint32_t(i), bytes[i]);
    }
    // Tile RAM word `index` (V60 0x700000 + 2 x index), character RAM word, palette entry.
    void tile_word(uint32_t index, uint16_t value) { poke16(0x700000 + 2 * index, value); }
    void character_word(uint32_t index, uint16_t value) { poke16(0x780000 + 2 * index, value); }
    void palette_entry(uint32_t index, uint16_t value) { poke16(0x900000 + 2 * index, value); }

    // ---- Words the game sends ----
    // A word into the TGP's input FIFO: low half, then the high half that completes it.
    void tgp_word(uint32_t word) {
        poke16(0xD80000, uint16_t(word));
        poke16(0xD80002, uint16_t(word >> 16));
    }
    void tgp_float(float value) { tgp_word(std::bit_cast<uint32_t>(value)); }
    // A display-list word of list `list` (0 or 1).
    void list_word(int list, uint32_t index, uint16_t value) {
        poke16((list ? 0x610000 : 0x600000) + 2 * index, value);
    }

private:
    std::unique_ptr<model1> machine_;
};

} // namespace test_support
