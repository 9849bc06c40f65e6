#pragma once
// An in-memory LAN under lan_udp_*: hosts with their own address and
// loopback, sockets bound to ports, broadcast to every host, and per link
// (from host, to host) drop, duplicate, delay and reorder. Time moves only
// when tick() is called, so a test of timeouts is exact and instant.
//
// Attach it with lan_udp_attach(); from then on lan_udp_open() makes sockets
// on the selected host. One thread only, like the LAN library.
#include "link/lan/lan_udp.h"

#include <cstdint>
#include <deque>
#include <vector>

struct virtual_link {
    int drop_percent = 0;
    int duplicate_percent = 0;
    int delay_ticks = 0;
    int reorder_percent = 0;  // that share gets 1 to 3 more ticks of delay
};

// One datagram handed to the virtual LAN (copies of a broadcast not counted).
struct virtual_send {
    uint32_t tick = 0;
    int host = 0;
    lan_address from = 0;
    lan_address to = 0;
    std::vector<uint8_t> bytes;
};

class virtual_lan {
public:
    explicit virtual_lan(uint32_t seed = 1);
    ~virtual_lan();
    virtual_lan(const virtual_lan&) = delete;
    virtual_lan& operator=(const virtual_lan&) = delete;

    int add_host(uint32_t ip);
    void select(int host) { m_selected = host; }
    int selected() const { return m_selected; }
    uint32_t host_ip(int host) const { return m_hosts[host]; }
    template <class F> void on(int host, F&& f) {
        const int old = m_selected;
        m_selected = host;
        f();
        m_selected = old;
    }
    // from == to is the host's loopback.
    void set_link(int from, int to, const virtual_link& link);
    // Moves time one tick: delayed datagrams that are due arrive.
    void tick();
    uint32_t now() const { return m_now; }
    // Datagrams waiting in a socket's queue.
    int waiting(lan_socket handle) const;

    // False: a broadcast fails as on a computer whose only interface is loopback.
    bool broadcast = true;
    // True: every send succeeds and goes nowhere, without allocating.
    bool sink = false;
    bool keep_log = true;
    std::vector<virtual_send> sent;

    // The socket layer's side.
    lan_socket open(uint16_t port, bool reuse);
    void close(lan_socket handle);
    uint16_t port(lan_socket handle) const;
    bool send(lan_socket handle, lan_address to, const uint8_t* data, int length);
    int receive(lan_socket handle, uint8_t* buffer, int size, lan_address& from);
    bool owns(lan_socket handle) const;

private:
    struct datagram {
        lan_address from = 0;
        std::vector<uint8_t> bytes;
    };
    struct socket {
        int host = 0;
        uint16_t port = 0;
        bool reuse = false;
        bool open = false;
        std::deque<datagram> queue;
    };
    struct in_flight {
        uint32_t due = 0;
        int socket = 0;
        datagram d;
    };
    socket* find(lan_socket handle);
    const socket* find(lan_socket handle) const;
    void deliver(int from_host, int socket_index, lan_address from, const uint8_t* data, int length);
    uint32_t draw();

    std::vector<uint32_t> m_hosts;
    std::vector<virtual_link> m_links;  // m_hosts.size() squared, row = from
    std::vector<socket> m_sockets;
    std::vector<in_flight> m_flight;
    std::vector<uint16_t> m_next_port;
    int m_selected = 0;
    uint32_t m_now = 0;
    uint32_t m_random;
};

// nullptr: system sockets again.
void lan_udp_attach(virtual_lan* lan);
