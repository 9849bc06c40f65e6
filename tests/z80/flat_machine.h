#pragma once
// A Z80 on 64 KiB of flat RAM with scripted ports: port reads are served from
// a queue (0xFF once it runs dry) and every port access is logged.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "lib/z80/z80.h"

namespace z80_test {

struct port_access {
    uint16_t port;
    uint8_t value;
    bool write;
    bool operator==(const port_access&) const = default;
};

struct flat_machine {
    z80_cpu cpu;
    std::array<uint8_t, 65536> ram{};
    std::vector<uint8_t> port_input;
    size_t next_input = 0;
    std::vector<port_access> ports;
    // Called for OUT when set (the CP/M shim uses it), instead of logging.
    std::function<void(uint16_t port, uint8_t value)> on_out;

    flat_machine() { reset_cpu(); }

    // z80_init, then this machine's callbacks.
    void reset_cpu() {
        z80_init(&cpu);
        cpu.user = this;
        cpu.read = [](void* u, uint16_t a) { return static_cast<flat_machine*>(u)->ram[a]; };
        cpu.write = [](void* u, uint16_t a, uint8_t v) { static_cast<flat_machine*>(u)->ram[a] = v; };
        cpu.port_in = [](void* u, uint16_t p) {
            auto& m = *static_cast<flat_machine*>(u);
            uint8_t v = m.next_input < m.port_input.size() ? m.port_input[m.next_input++] : 0xFF;
            m.ports.push_back({p, v, false});
            return v;
        };
        cpu.port_out = [](void* u, uint16_t p, uint8_t v) {
            auto& m = *static_cast<flat_machine*>(u);
            if (m.on_out)
                m.on_out(p, v);
            else
                m.ports.push_back({p, v, true});
        };
    }
    flat_machine(const flat_machine&) = delete;
    flat_machine& operator=(const flat_machine&) = delete;

    void load(uint16_t address, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) ram[address++] = b;
    }
};

} // namespace z80_test
