#pragma once
// Computers on a virtual LAN for the LAN library's tests: each lab computer
// is a host of the virtual LAN with one LAN context, and every call on a
// context is made with its host selected, as if it ran there.
#include "link/lan/lan_internal.h"
#include "link/lan/virtual_lan.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

// Virtua Racing's configuration, the one the program uses.
inline lan_settings lan_block_settings() {
    lan_settings s;
    const char tag[4] = {'M', '1', 'V', 'R'};
    for (int i = 0; i < 4; ++i) s.tag[i] = uint8_t(tag[i]);
    s.game = 3;
    s.base_port = 19794;
    s.mode = 1;
    s.most_computers = 4;
    return s;
}

inline lan_settings lan_relay_settings() {
    lan_settings s = lan_block_settings();
    s.mode = 0;
    s.input_bytes = 1;
    s.frames_ahead = 2;
    return s;
}

class lan_lab {
public:
    explicit lan_lab(uint32_t seed = 1) : net(seed) { lan_udp_attach(&net); }
    ~lan_lab() {
        for (std::size_t i = 0; i < contexts.size(); ++i) close(int(i));
        lan_udp_attach(nullptr);
    }
    lan_lab(const lan_lab&) = delete;
    lan_lab& operator=(const lan_lab&) = delete;

    // A computer at 192.168.7.(10 + index) with one context; its index.
    int add(const std::string& name, const lan_settings& settings = lan_block_settings(), int players = 1) {
        const int host = net.add_host(0xC0A8'0700u + 10 + uint32_t(contexts.size()));
        lan_context* ctx = nullptr;
        net.on(host, [&] { ctx = lan_open(settings, name.c_str(), players); });
        contexts.push_back(ctx);
        hosts.push_back(host);
        return int(contexts.size() - 1);
    }
    lan_context* operator[](int i) const { return contexts[std::size_t(i)]; }
    // The address peers see for computer i's main socket.
    lan_address address(int i) const {
        return lan_make_address(net.host_ip(hosts[std::size_t(i)]), contexts[std::size_t(i)]->main_socket >= 0
                                                                       ? lan_udp_port(contexts[std::size_t(i)]->main_socket)
                                                                       : 0);
    }
    template <class F> void on(int i, F&& f) { net.on(hosts[std::size_t(i)], f); }
    void close(int i) {
        if (!contexts[std::size_t(i)]) return;
        on(i, [&] { lan_close(contexts[std::size_t(i)]); });
        contexts[std::size_t(i)] = nullptr;
    }
    // One tick of the network, then lan_update on every open context in order.
    void tick(int times = 1) {
        for (int t = 0; t < times; ++t) {
            net.tick();
            for (std::size_t i = 0; i < contexts.size(); ++i)
                if (contexts[i]) on(int(i), [&] { lan_update(contexts[i]); });
        }
    }
    // Ticks until `done` holds, at most `limit` ticks; whether it held.
    template <class F> bool tick_until(F&& done, int limit = 600) {
        for (int t = 0; t < limit; ++t) {
            if (done()) return true;
            tick();
        }
        return done();
    }
    // Datagrams computer i sent of message type `type` since the log was cleared.
    int sent(int i, uint8_t type) const {
        int n = 0;
        for (const virtual_send& s : net.sent)
            if (s.host == hosts[std::size_t(i)] && s.bytes.size() > 6 && s.bytes[6] == type) ++n;
        return n;
    }

    virtual_lan net;
    std::vector<lan_context*> contexts;
    std::vector<int> hosts;
};

} // namespace test_support
