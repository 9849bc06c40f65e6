/*
 * Simulates a small network in memory, so that LAN code can run as several hosts in one process.
 * send finds the receiving sockets and calls deliver, which applies the link's faults and puts
 * copies either straight into a socket's queue or into m_flight. tick moves due datagrams from
 * m_flight to the queues, and receive takes them out. Handles and m_flight both refer to sockets
 * by index in m_sockets, so entries are never erased, just marked closed and reused. Hosts must be
 * added before links are set or sockets opened on them.
 */
#include "link/lan/virtual_lan.h"

#include <algorithm>

namespace {

// Virtual handles sit far above any file descriptor.
constexpr lan_socket virtual_handle_base = lan_socket(1) << 40;
constexpr uint32_t virtual_loopback_ip = 0x7F00'0001u;
constexpr uint16_t first_chosen_port = 40000;

} // namespace

// The same seed and the same calls give the same faults. Seed 0 acts as seed 1.
virtual_lan::virtual_lan(uint32_t seed) : m_random(seed ? seed : 1) {}

virtual_lan::~virtual_lan() {
    // A detached LAN must not leave its handles to the socket layer.
    lan_udp_attach(nullptr);
}

int virtual_lan::add_host(uint32_t ip) {
    const std::size_t old = m_hosts.size();
    std::vector<virtual_link> links((old + 1) * (old + 1));
    // Rows grow longer with a new host, so old entries must move: with two hosts the link from 1
    // to 0 is at index 2, with three at 3. Links of the new host start without faults.
    for (std::size_t from = 0; from < old; ++from)
        for (std::size_t to = 0; to < old; ++to) links[from * (old + 1) + to] = m_links[from * old + to];
    m_links = std::move(links);
    m_hosts.push_back(ip);
    m_next_port.push_back(first_chosen_port);
    return int(old);
}

// Sets one direction; the way back has its own entry. The indices are not checked, so both must
// come from add_host.
void virtual_lan::set_link(int from, int to, const virtual_link& link) {
    m_links[std::size_t(from) * m_hosts.size() + std::size_t(to)] = link;
}

uint32_t virtual_lan::draw() {
    // A linear congruential generator, whose low bits repeat after short periods; hence the upper
    // half is used. The result lies in 0 to 99, so a percentage of 100 hits on every draw.
    m_random = m_random * 1103515245u + 12345u;
    return (m_random >> 16) % 100;
}

// True for a closed socket too: its handle still belongs here and must not be taken for a system
// descriptor. find turns closed ones away.
bool virtual_lan::owns(lan_socket handle) const {
    return handle >= virtual_handle_base && handle < virtual_handle_base + lan_socket(m_sockets.size());
}

virtual_lan::socket* virtual_lan::find(lan_socket handle) {
    if (!owns(handle)) return nullptr;
    socket& s = m_sockets[std::size_t(handle - virtual_handle_base)];
    return s.open ? &s : nullptr;
}

const virtual_lan::socket* virtual_lan::find(lan_socket handle) const {
    return const_cast<virtual_lan*>(this)->find(handle);
}

lan_socket virtual_lan::open(uint16_t port, bool reuse) {
    if (m_selected < 0 || std::size_t(m_selected) >= m_hosts.size()) return lan_no_socket;
    // Tells whether an open socket on the selected host has the port; shared stays true while all
    // of those permit reuse. A fixed port then needs the newcomer's reuse flag as well.
    auto bound = [&](uint16_t p, bool& shared) {
        shared = true;
        bool any = false;
        for (const socket& s : m_sockets)
            if (s.open && s.host == m_selected && s.port == p) {
                any = true;
                shared = shared && s.reuse;
            }
        return any;
    };
    bool shared = false;
    if (port == 0) {
        // The counter belongs to the host and is not set back by a close, so a freed port is not
        // handed out again at once.
        do port = m_next_port[std::size_t(m_selected)]++;
        while (bound(port, shared));
    } else if (bound(port, shared) && !(shared && reuse)) {
        return lan_no_socket;
    }
    // A closed socket's place is taken again, as the system reuses
    // descriptors: a long run does not grow the table.
    std::size_t index = 0;
    while (index < m_sockets.size() && m_sockets[index].open) ++index;
    if (index == m_sockets.size()) m_sockets.emplace_back();
    socket& s = m_sockets[index];
    s.host = m_selected;
    s.port = port;
    s.reuse = reuse;
    s.open = true;
    return virtual_handle_base + lan_socket(index);
}

void virtual_lan::close(lan_socket handle) {
    if (socket* s = find(handle)) {
        s->open = false;
        s->queue.clear();
        const int index = int(handle - virtual_handle_base);
        // The index may go to the next socket opened, which would otherwise receive datagrams
        // meant for this one.
        std::erase_if(m_flight, [&](const in_flight& f) { return f.socket == index; });
    }
}

uint16_t virtual_lan::port(lan_socket handle) const {
    const socket* s = find(handle);
    return s ? s->port : 0;
}

int virtual_lan::waiting(lan_socket handle) const {
    const socket* s = find(handle);
    return s ? int(s->queue.size()) : 0;
}

void virtual_lan::deliver(int from_host, int index, lan_address from, const uint8_t* data, int length) {
    const virtual_link& link = m_links[std::size_t(from_host) * m_hosts.size() + std::size_t(m_sockets[index].host)];
    // Duplication is drawn first, then loss and reordering for each copy, so one copy can be lost
    // while the other arrives. A percentage of 0 draws no number and leaves the random sequence as
    // it is.
    const int copies = (link.duplicate_percent > 0 && int(draw()) < link.duplicate_percent) ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
        if (link.drop_percent > 0 && int(draw()) < link.drop_percent) continue;
        uint32_t delay = uint32_t(std::max(link.delay_ticks, 0));
        if (link.reorder_percent > 0 && int(draw()) < link.reorder_percent) delay += 1 + draw() % 3;
        datagram d{from, std::vector<uint8_t>(data, data + length)};
        if (delay == 0)
            m_sockets[index].queue.push_back(std::move(d));
        else
            m_flight.push_back({m_now + delay, index, std::move(d)});
    }
}

bool virtual_lan::send(lan_socket handle, lan_address to, const uint8_t* data, int length) {
    if (sink) return true;
    const socket* s = find(handle);
    // 65507 is the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP
    // header.
    if (!s || length < 0 || length > 65507) return false;
    const int from_host = s->host;
    const uint16_t from_port = s->port;
    const uint32_t ip = lan_address_ip(to);
    const uint16_t port = lan_address_port(to);
    // Logged before its fate is known, so lost datagrams and refused broadcasts are listed too.
    if (keep_log) sent.push_back({m_now, from_host, lan_make_address(m_hosts[from_host], from_port), to,
                                  std::vector<uint8_t>(data, data + length)});
    if (ip == 0xFFFF'FFFFu) {
        if (!broadcast) return false;
        // A broadcast reaches every socket bound to its port, ours included.
        for (std::size_t i = 0; i < m_sockets.size(); ++i)
            if (m_sockets[i].open && m_sockets[i].port == port)
                deliver(from_host, int(i), lan_make_address(m_hosts[from_host], from_port), data, length);
        return true;
    }
    int to_host = -1;
    lan_address from = lan_make_address(m_hosts[from_host], from_port);
    // Loopback stays on the sending host, under the faults of its link to itself.
    if ((ip >> 24) == 127) {
        to_host = from_host;
        from = lan_make_address(virtual_loopback_ip, from_port);
    } else {
        for (std::size_t h = 0; h < m_hosts.size(); ++h)
            if (m_hosts[h] == ip) to_host = int(h);
    }
    if (to_host < 0) return true;  // nobody there: lost, as UDP loses it
    // Like Linux, a unicast datagram goes to one of the sockets sharing the port.
    for (std::size_t i = m_sockets.size(); i-- > 0;)
        if (m_sockets[i].open && m_sockets[i].host == to_host && m_sockets[i].port == port) {
            deliver(from_host, int(i), from, data, length);
            break;
        }
    return true;
}

int virtual_lan::receive(lan_socket handle, uint8_t* buffer, int size, lan_address& from) {
    socket* s = find(handle);
    if (!s || s->queue.empty() || size <= 0) return 0;
    datagram d = std::move(s->queue.front());
    s->queue.pop_front();
    // The datagram has already left the queue whole, so bytes beyond size are lost.
    const int length = std::min(size, int(d.bytes.size()));
    std::copy_n(d.bytes.begin(), length, buffer);
    from = (from & ~0xFFFF'FFFF'FFFFull) | (d.from & 0xFFFF'FFFF'FFFFull);
    return length;
}

void virtual_lan::tick() {
    ++m_now;
    // Due datagrams arrive in the order they were sent, so a shorter delay
    // on a later datagram is what reorders them.
    std::vector<in_flight> later;
    for (in_flight& f : m_flight) {
        // A datagram sent at tick 10 with a delay of 2 is due at 12 and arrives in the call that
        // moves m_now to 12.
        if (f.due <= m_now) {
            if (m_sockets[std::size_t(f.socket)].open) m_sockets[std::size_t(f.socket)].queue.push_back(std::move(f.d));
        } else {
            later.push_back(std::move(f));
        }
    }
    m_flight = std::move(later);
}
