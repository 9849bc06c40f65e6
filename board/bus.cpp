// The V60's memory map. Everything goes through bus_read16/bus_write16 on
// 16-bit little-endian words with a byte-lane mask; the v60_bus slots are thin
// wrappers that split odd and wide accesses and apply the game's read hooks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "board/lanes.h"
#include "board/model1.h"
#include "board/tgp_fifo_port.h"
#include "board/watch_range.h"

namespace {

// The M1_WATCHW write trace, read once.
const watch_range& watched() {
    // A function-local static, so the environment is parsed on the first write that asks for it,
    // and changing the variable later has no effect.
    static const watch_range range = parse_watch_range(std::getenv("M1_WATCHW"));
    return range;
}


// Bytes 0x34, 0x12 give 0x1234 whatever the host's own byte order. It reads p[1] as well, so two
// bytes must be left at p.
inline uint16_t byte_pair(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// An aligned 32-bit access to the high-level TGP's FIFO window, which the V60
// makes for every word it sends or takes: the word goes straight to the
// port, as its two halves would in the order the bus sends them (low, then
// high).
inline bool fifo_window_word(uint32_t address, bool low_level_tgp) {
    const uint32_t a = address & 0xFFFFFF;
    // The last word accepted is D9FFFC, whose high half at D9FFFE still lies in the window. With a
    // low-level TGP the answer is false, and each half goes through lle_v60_r or lle_v60_w
    // instead.
    return (a & 3) == 0 && a >= 0xD80000 && a <= 0xD9FFFC && !low_level_tgp;
}

// Data stays in its own lane: a byte for an odd address arrives in bits 8-15, so data 0x3400 with
// mask 0xFF00 stores 0x34 in p[1] and leaves p[0] alone.
inline void store_lanes(uint8_t* p, uint16_t data, uint16_t mask) {
    if (mask & 0x00FF) p[0] = static_cast<uint8_t>(data);
    if (mask & 0xFF00) p[1] = static_cast<uint8_t>(data >> 8);
}

} // namespace

// A short program image reads as erased ROM past its end, as a full-size
// region filled with 0xFF would.
uint16_t model1::rom_word(uint32_t offset) const {
    const std::vector<uint8_t>& rom = rom_regions[regions::maincpu];
    // In 64 bits: a bank offset near 4 GB must not wrap back into the image.
    if (uint64_t{offset} + 1 < rom.size()) return byte_pair(&rom[offset]);
    // An image of odd length ends in half a word: its last byte is the low half, and the high half
    // reads 0xFF.
    if (offset < rom.size()) return static_cast<uint16_t>(0xFF00 | rom[offset]);
    return 0xFFFF;
}

// Gathers the settings the page table depends on, for map_read_pages_if_stale to compare with
// mapped_key. A new setting that changes what map_read_pages fills in has to be added here too, or
// its change goes unnoticed.
model1::read_page_key model1::current_read_page_key() const {
    read_page_key k;
    k.bank = rom_bank;
    k.direct = direct_reads;
    k.read16_hooked = static_cast<bool>(callbacks.on_read16);
    k.read32_hooked = static_cast<bool>(callbacks.on_read32);
    // Unlike on_read16, this hook works on an address range, so map_read_pages takes out just the
    // pages the range touches.
    if (k.read32_hooked) {
        k.read32_first = callbacks.read32_range.first;
        // A range whose last lies below its first shrinks to one address, the rule read32 applies
        // too: 500100 to 0 becomes 500100 to 500100.
        k.read32_last = std::max(callbacks.read32_range.first, callbacks.read32_range.last);
    }
    return k;
}

// Fills read_page with pointers straight into ROM and RAM, indexed by address >> PAGE_BITS. What
// they show must agree with bus_read16, so a change to the ROM, bank, backup RAM or work RAM
// decoding there has to be made here as well.
void model1::map_read_pages() {
    clear_read_pages();
    mapped_key = current_read_page_key();
    pages_mapped = true;
    // on_read16 is selected by PC, not by address, so no set of pages could be exempted for it;
    // the table stays as clear_read_pages left it.
    if (!mapped_key.direct || mapped_key.read16_hooked) return;
    const std::vector<uint8_t>& rom = rom_regions[regions::maincpu];
    // Rounds down to whole pages, which needs PAGE_SIZE to be a power of two. The remainder,
    // always less than a page, goes into rom_tail_page.
    const std::size_t whole = rom.size() & ~std::size_t(PAGE_SIZE - 1);
    // Built once, from the ROM as it is at that moment, and reused by later remaps. The tail page
    // keeps 0xFF after the image's last byte, matching rom_word.
    if (erased_page.empty()) {
        erased_page.assign(PAGE_SIZE, 0xFF);
        rom_tail_page = erased_page;
        std::copy(rom.begin() + std::ptrdiff_t(whole), rom.end(), rom_tail_page.begin());
    }
    // Offsets are page-aligned.
    auto rom_page = [&](uint32_t offset) -> const uint8_t* {
        if (offset < whole) return &rom[offset];
        return offset < rom.size() ? rom_tail_page.data() : erased_page.data();
    };
    for (uint32_t page = 0; page < PAGE_COUNT; ++page) {
        const uint32_t base = page << PAGE_BITS;
        switch (base >> 20) {
        case 0x0: case 0x2: read_page[page] = rom_page(base); break;
        // The bank is baked into these pointers, which is why rom_bank is part of the key.
        case 0x1: read_page[page] = rom_page(rom_bank + (base & 0xFFFFF)); break;
        case 0xF: read_page[page] = base < 0xF80000 ? erased_page.data() : rom_page(base); break;
        default: break;
        }
    }
    read_page[0x400000 >> PAGE_BITS] = backup_ram.data();
    for (uint32_t at = 0; at < work_ram.size(); at += PAGE_SIZE) read_page[(0x500000 + at) >> PAGE_BITS] = &work_ram[at];
    if (mapped_key.read32_hooked)
        for (uint32_t page = mapped_key.read32_first >> PAGE_BITS;
             page <= (mapped_key.read32_last >> PAGE_BITS) && page < PAGE_COUNT; ++page)
            read_page[page] = nullptr;
    pages_changed();
}

// Marking the table stale forces a rebuild at the next map_read_pages_if_stale, even if the value
// did not change.
void model1::set_direct_reads(bool on) {
    direct_reads = on;
    pages_mapped = false;
}

void model1::map_read_pages_if_stale() {
    if (!pages_mapped || !(mapped_key == current_read_page_key())) map_read_pages();
}

// Decodes 24 address bits with bit 0 dropped, so an odd address reads the word that contains it.
// The first matching area returns, and an address that matches none reads 0xFFFF.
uint16_t model1::bus_read16(uint32_t address) {
    const uint32_t a = address & 0xFFFFFE;
    switch (a >> 20) {
    case 0x0: case 0x2: return rom_word(a);
    // With rom_bank at its reset value 0x1000000, address 123456 reads image offset 0x1023456.
    case 0x1: return rom_word(rom_bank + (a & 0xFFFFE));
    case 0xF: return a < 0xF80000 ? 0xFFFF : rom_word(a);
    default: break;
    }
    if (a >= 0x400000 && a <= 0x40FFFF) return byte_pair(&backup_ram[a - 0x400000]);
    if (a >= 0x500000 && a <= 0x53FFFF) return byte_pair(&work_ram[a - 0x500000]);
    if (a >= 0x600000 && a <= 0x60FFFF) return list_data[0][(a - 0x600000) / 2];
    if (a >= 0x610000 && a <= 0x61FFFF) return list_data[1][(a - 0x610000) / 2];
    if (a >= 0x680000 && a <= 0x680003) return model1_listctl_r((a - 0x680000) / 2);
    if (a >= 0x700000 && a <= 0x70FFFF) return tile_memory.tile_ram[(address & 0xFFFE) / 2];
    if (a >= 0x780000 && a <= 0x7FFFFF) return tile_memory.character_ram[(address & 0x7FFFE) / 2];
    if (a >= 0x900000 && a <= 0x903FFF) return palette_data[(a - 0x900000) / 2];
    if (a >= 0x910000 && a <= 0x91BFFF) return colour_table_data[(a - 0x910000) / 2];
    // Without a link board these addresses match nothing further down and read 0xFFFF.
    if (link) {
        if (a >= 0xB00000 && a <= 0xB00FFF) return byte_pair(&link->memory[a - 0xB00000]);
        if (a == 0xB01000) return static_cast<uint16_t>(0xFFFE | link->enable);
        // Bit 7 stays set until an exchange has succeeded, bit 0 is the status latch and the other
        // bits read as ones. Status 0 gives 0xFFFE before the first exchange and 0xFF7E after it.
        if (a == 0xB01002) return static_cast<uint16_t>(0xFF7E | link->status | (link->exchanged ? 0 : 0x80));
    }
    // One I/O board byte per word, on the low lane: address C00002 is byte 1, and the high half
    // reads 0xFF.
    if (a >= 0xC00000 && a <= 0xC00FFF) return static_cast<uint16_t>(0xFF00 | io_board_r((address >> 1) & 0x7FF));
    if (a >= 0xC40000 && a <= 0xC40003)
        return static_cast<uint16_t>(0xFF00 | ((address & 2) ? uart_status() : uart_read()));
    if (a >= 0xD00000 && a <= 0xDDFFFF) {
        // The low-level TGP takes the whole window, ahead of the high-level decoding below.
        if (tgp_low) return lle_v60_r(a);
        if (a <= 0xD1FFFF) return v60_copro_ram_adr_r(0, 0xFFFF);
        if (a >= 0xD20000 && a <= 0xD3FFFF) return v60_copro_ram_r((address >> 1) & 1, 0xFFFF);
        if (a >= 0xD80000 && a <= 0xD9FFFF) return v60_copro_fifo_r((address >> 1) & 1, 0xFFFF);
        if (a >= 0xDC0000) return fifoin_status_r();
        return 0xFFFF;
    }
    if (a == 0xE00002) return irq_mask_r();
    if (a >= 0xE0000C && a <= 0xE0000F) return timer_r((address >> 1) & 1);
    return 0xFFFF;
}

void model1::bus_write16(uint32_t address, uint16_t data, uint16_t mask) {
    const uint32_t a = address & 0xFFFFFE;
    const watch_range& watch = watched();
    if (a >= watch.low && a <= watch.high)
        std::fprintf(stderr, "frame %llu: write %06x = %04x/%04x pc %06x\n",
                     static_cast<unsigned long long>(frame_number), a, data, mask, pc());
    // Several devices below take just the low lane, so a byte write to an odd address such as
    // C00001, with mask 0xFF00, has no effect on them.
    const bool low_lane = (mask & 0x00FF) != 0;

    if (a >= 0x400000 && a <= 0x40FFFF) {
        store_lanes(&backup_ram[a - 0x400000], data, mask);
    } else if (a >= 0x500000 && a <= 0x53FFFF) {
        store_lanes(&work_ram[a - 0x500000], data, mask);
        // Runs after the store, so the callback finds the new value in work_ram. The comparison
        // uses the even address; an odd watch_address would not match.
        if (a == callbacks.watch_address && callbacks.on_watched_write) callbacks.on_watched_write(mask);
    } else if (a >= 0x610000 && a <= 0x61FFFF) {
        uint16_t& w = list_data[1][(a - 0x610000) / 2];
        w = merge_lanes(w, data, mask);
        list_write_frame[1] = frame_number;
        // Reported as a word index, even when the value did not change: a write to 610010 is word
        // 8 of list 1.
        list_written(1, (a - 0x610000) / 2);
    } else if (a >= 0x600000 && a <= 0x60FFFF) {
        uint16_t& w = list_data[0][(a - 0x600000) / 2];
        w = merge_lanes(w, data, mask);
        list_write_frame[0] = frame_number;
        list_written(0, (a - 0x600000) / 2);
    } else if (a >= 0x680000 && a <= 0x680003) {
        model1_listctl_w((a - 0x680000) / 2, data, mask);
    } else if (a >= 0x700000 && a <= 0x70FFFF) {
        tile_memory.write_tile((a - 0x700000) / 2, data, mask);
        // The mask ignores bits 0 and 3, so the words at 70A004 and 70A00C both match.
        if ((address & 0x70FFF6) == 0x70A004) sky_scroll_written(a);
    } else if (a >= 0x780000 && a <= 0x7FFFFF) {
        tile_memory.write_character((address >> 1) & 0x3FFFF, data, mask);
    } else if (a >= 0x900000 && a <= 0x903FFF) {
        model1_paletteram_w((a - 0x900000) / 2, data, mask);
    } else if (a >= 0x910000 && a <= 0x91BFFF) {
        uint16_t& w = colour_table_data[(a - 0x910000) / 2];
        w = merge_lanes(w, data, mask);
    } else if (link && a >= 0xB00000 && a <= 0xB00FFF) {
        store_lanes(&link->memory[a - 0xB00000], data, mask);
    } else if (link && a == 0xB01002) {
        if (low_lane && link->enable) link->status = data & 1;
    } else if (link && a == 0xB01000) {
        if (low_lane) {
            // A low-lane write here clears the failure even if it repeats the value already held.
            // link_exchange_at_vblank gives up while failed is set, so this is how the program
            // retries a broken link.
            link->enable = data & 1;
            link->exchanged = link->failed = 0;
            link->exchange_count = 0;
        }
    } else if (a >= 0xC00000 && a <= 0xC00FFF) {
        if (low_lane) io_board_w((address >> 1) & 0x7FF, static_cast<uint8_t>(data));
    } else if (a == 0xC40000) {
        if (low_lane) uart_write(static_cast<uint8_t>(data));
    } else if (a >= 0xD00000 && a <= 0xDDFFFF) {
        if (tgp_low) lle_v60_w(a, data, mask);
        else if (a >= 0xD80000 && a <= 0xD9FFFF) v60_copro_fifo_w((address >> 1) & 1, data, mask);
        else if (a >= 0xD20000 && a <= 0xD3FFFF) v60_copro_ram_w((address >> 1) & 1, data, mask);
        else if (a <= 0xD1FFFF) v60_copro_ram_adr_w(0, data, mask);
    } else if (a == 0xE00000) {
        if (low_lane) irq_control_w(static_cast<uint8_t>(data));
    } else if (a == 0xE00002) {
        if (low_lane) irq_mask_w(static_cast<uint8_t>(data));
    } else if (a == 0xE00004) {
        bank_w(a, data, mask);
    } else if (a == 0xE00006) {
        spare_latch = merge_lanes(spare_latch, data, mask);
    } else if (a >= 0xE00008 && a <= 0xE0000B) {
        timer_period_w((address >> 1) & 1, data);
    }
}

// Reads the whole word and keeps one half. on_read16 is given the exact byte address and the byte,
// and its answer is cut to eight bits.
uint8_t model1::read8(uint32_t address) {
    uint16_t w = bus_read16(address);
    uint8_t b = static_cast<uint8_t>((address & 1) ? w >> 8 : w);
    if (callbacks.on_read16) {
        const uint32_t p = pc();
        if (p >= callbacks.read16_pc_range.first && p <= callbacks.read16_pc_range.last)
            b = static_cast<uint8_t>(callbacks.on_read16(p, address, b));
    }
    return b;
}

void model1::write8(uint32_t address, uint8_t data) {
    if (address & 1) bus_write16(address, static_cast<uint16_t>(data << 8), 0xFF00);
    else bus_write16(address, data, 0x00FF);
}

uint16_t model1::read16(uint32_t address) {
    // Each read8 has already applied the hook to its own byte, so returning here keeps it from
    // running again on the joined word.
    if (address & 1) return static_cast<uint16_t>(read8(address) | read8(address + 1) << 8);
    uint16_t w = bus_read16(address);
    if (callbacks.on_read16) {
        const uint32_t p = pc();
        if (p >= callbacks.read16_pc_range.first && p <= callbacks.read16_pc_range.last)
            w = callbacks.on_read16(p, address, w);
    }
    return w;
}

void model1::write16(uint32_t address, uint16_t data) {
    if (address & 1) {
        write8(address, static_cast<uint8_t>(data));
        write8(address + 1, static_cast<uint8_t>(data >> 8));
    } else {
        bus_write16(address, data, 0xFFFF);
    }
}

uint32_t model1::read32(uint32_t address) {
    uint32_t v;
    // The FIFO shortcut would hide the two halves from on_read16, so it is not taken while that
    // hook applies to the current PC.
    const bool read16_hooked = callbacks.on_read16 && pc() >= callbacks.read16_pc_range.first &&
                               pc() <= callbacks.read16_pc_range.last;
    if (!read16_hooked && fifo_window_word(address, tgp_low != nullptr))
        v = v60_copro_fifo_take();
    else
        v = read16(address) | static_cast<uint32_t>(read16(address + 2)) << 16;
    // Comes last, on the joined value, which on_read16 may already have changed half by half.
    if (callbacks.on_read32) {
        const uint32_t first = callbacks.read32_range.first;
        const uint32_t last = std::max(first, callbacks.read32_range.last);
        if (address >= first && address <= last) v = callbacks.on_read32(pc(), address, v);
    }
    return v;
}

void model1::write32(uint32_t address, uint32_t data) {
    const watch_range& watch = watched();
    const uint32_t a = address & 0xFFFFFF;
    // A direct push would bypass the trace in bus_write16, so a word with either half in the
    // watched range goes the long way. With D80002 alone watched, a write at D80000 has a + 2 =
    // D80002 and is split.
    if (fifo_window_word(address, tgp_low != nullptr) && !(a + 2 >= watch.low && a <= watch.high)) {
        v60_copro_fifo_push(data);
        return;
    }
    // Low half first; an odd address ends up as four byte writes in rising address order.
    write16(address, static_cast<uint16_t>(data));
    write16(address + 2, static_cast<uint16_t>(data >> 16));
}

// The CPU's I/O space shares the memory map but skips the game's read hooks.
uint16_t model1::io_read16(uint32_t address) { return bus_read16(address); }
void model1::io_write16(uint32_t address, uint16_t data) { bus_write16(address, data, 0xFFFF); }
