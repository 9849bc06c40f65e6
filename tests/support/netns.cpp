/*
 * Sets up network namespaces and the links, addresses and routes in them by talking rtnetlink to
 * the kernel. Each operation fills one request on the stack: the fixed message for its type first,
 * then attributes, then a send that waits for the kernel's verdict. The requests act on the
 * namespace the process is in at that moment, so a caller enters a namespace before it configures
 * anything there.
 */
#include "tests/support/netns.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace netns {

namespace {

// One rtnetlink request, attributes appended (and nested) in place.
class request {
public:
    request(uint16_t type, uint16_t flags) {
        header()->nlmsg_len = NLMSG_LENGTH(0);
        header()->nlmsg_type = type;
        // NLM_F_ACK makes the kernel answer a success too; without it send() would wait in recv
        // for a reply that never comes.
        header()->nlmsg_flags = uint16_t(NLM_F_REQUEST | NLM_F_ACK | flags);
        header()->nlmsg_seq = 1;
    }
    nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(m_buffer); }
    // Starts at the next 4-byte boundary but counts only the bytes added, so padding appears when
    // something follows. Null data reserves zeroed space, as the buffer starts out cleared.
    void* put(const void* data, std::size_t size) {
        char* at = m_buffer + NLMSG_ALIGN(header()->nlmsg_len);
        if (data) std::memcpy(at, data, size);
        header()->nlmsg_len = uint32_t(NLMSG_ALIGN(header()->nlmsg_len) + size);
        return at;
    }
    // The attribute's length leaves out its padding: the text "lo" takes 3 bytes with its
    // terminator, so rta_len is 7 and the next attribute starts at 8. The returned pointer points
    // into this request's buffer.
    rtattr* attr(uint16_t type, const void* data, std::size_t size) {
        rtattr a{};
        a.rta_len = uint16_t(RTA_LENGTH(size));
        a.rta_type = type;
        auto* at = static_cast<rtattr*>(put(&a, sizeof a));
        if (size) std::memcpy(reinterpret_cast<char*>(at) + RTA_LENGTH(0), data, size);
        header()->nlmsg_len = uint32_t(reinterpret_cast<char*>(at) - m_buffer + RTA_LENGTH(size));
        return at;
    }
    rtattr* attr_u32(uint16_t type, uint32_t v) { return attr(type, &v, sizeof v); }
    rtattr* attr_text(uint16_t type, const char* text) { return attr(type, text, std::strlen(text) + 1); }
    rtattr* nest(uint16_t type) { return attr(type, nullptr, 0); }
    // Stretches the nest over everything appended since nest(), so it must run before a sibling is
    // added. Around the kind "bridge", an attribute of 4 + 7 = 11 bytes, the nest becomes 15 long.
    void end(rtattr* nested) {
        nested->rta_len = uint16_t(m_buffer + header()->nlmsg_len - reinterpret_cast<char*>(nested));
    }

    bool send() {
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd < 0) return false;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        bool ok = ::sendto(fd, m_buffer, header()->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0;
        if (ok) {
            alignas(nlmsghdr) char answer[4096];
            const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
            const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
            // An acknowledgement is an NLMSG_ERROR message whose error is 0; a refusal carries a
            // negative errno.
            ok = got >= ssize_t(NLMSG_LENGTH(sizeof(nlmsgerr))) && h->nlmsg_type == NLMSG_ERROR;
            if (ok) {
                const int error = static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
                if (error != 0) errno = -error;
                ok = error == 0;
            }
        }
        // close() may overwrite errno, which the caller needs to learn the reason.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return ok;
    }

private:
    alignas(nlmsghdr) char m_buffer[1024] = {};
};

ifinfomsg link_message(int ifindex) {
    ifinfomsg i{};
    i.ifi_family = AF_UNSPEC;
    i.ifi_index = ifindex;
    return i;
}

} // namespace

// A new namespace starts with loopback down, and "lo" must be looked up after the unshare to find
// the new one.
bool enter_new() { return ::unshare(CLONE_NEWNET) == 0 && link_up(index_of("lo")); }

bool enter_of(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

int index_of(const char* name) {
    const unsigned index = if_nametoindex(name);
    return index ? int(index) : -1;
}

bool link_up(int ifindex) {
    // Lets callers pass index_of's -1 straight in.
    if (ifindex <= 0) return false;
    request r(RTM_NEWLINK, 0);
    ifinfomsg i = link_message(ifindex);
    i.ifi_flags = IFF_UP;
    // The change mask limits the request to the up flag and leaves the link's other flags alone.
    i.ifi_change = IFF_UP;
    r.put(&i, sizeof i);
    return r.send();
}

int create_bridge(const char* name) {
    request r(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    // Index 0 lets the kernel choose one, hence the lookup by name once the link exists.
    // NLM_F_EXCL makes a name already in use an error.
    const ifinfomsg i = link_message(0);
    r.put(&i, sizeof i);
    r.attr_text(IFLA_IFNAME, name);
    rtattr* info = r.nest(IFLA_LINKINFO);
    r.attr_text(IFLA_INFO_KIND, "bridge");
    r.end(info);
    return r.send() ? index_of(name) : -1;
}

bool create_veth(const char* name, const char* peer, pid_t peer_pid) {
    request r(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    const ifinfomsg i = link_message(0);
    r.put(&i, sizeof i);
    r.attr_text(IFLA_IFNAME, name);
    rtattr* info = r.nest(IFLA_LINKINFO);
    r.attr_text(IFLA_INFO_KIND, "veth");
    rtattr* data = r.nest(IFLA_INFO_DATA);
    rtattr* other = r.nest(VETH_INFO_PEER);
    // The peer is described like a link of its own, so its ifinfomsg has to come before its
    // attributes. The process must already be in its target namespace, since the pid is resolved
    // when the kernel handles the request.
    r.put(&i, sizeof i);
    r.attr_text(IFLA_IFNAME, peer);
    r.attr_u32(IFLA_NET_NS_PID, uint32_t(peer_pid));
    r.end(other);
    r.end(data);
    r.end(info);
    return r.send();
}

bool set_master(int ifindex, int master) {
    request r(RTM_NEWLINK, 0);
    const ifinfomsg i = link_message(ifindex);
    r.put(&i, sizeof i);
    r.attr_u32(IFLA_MASTER, uint32_t(master));
    return r.send();
}

bool add_address(int ifindex, uint32_t ip, int prefix) {
    request r(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
    ifaddrmsg a{};
    a.ifa_family = AF_INET;
    a.ifa_prefixlen = uint8_t(prefix);
    a.ifa_scope = RT_SCOPE_UNIVERSE;
    a.ifa_index = uint32_t(ifindex);
    r.put(&a, sizeof a);
    const uint32_t address = htonl(ip);
    // Sets all host bits: prefix 24 ORs in 0xFF, prefix 0 all 32 bits. Prefix 32 is kept apart
    // because shifting a 32-bit value by 32 is undefined; its broadcast is the address itself.
    const uint32_t broadcast = htonl(ip | (prefix >= 32 ? 0u : 0xFFFF'FFFFu >> prefix));
    r.attr(IFA_LOCAL, &address, 4);
    r.attr(IFA_ADDRESS, &address, 4);
    r.attr(IFA_BROADCAST, &broadcast, 4);
    return r.send();
}

bool add_default_route(int ifindex) {
    request r(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
    rtmsg m{};
    m.rtm_family = AF_INET;
    m.rtm_table = RT_TABLE_MAIN;
    m.rtm_protocol = RTPROT_BOOT;
    // Link scope goes with a route that has no gateway. Leaving out the destination, with its
    // length at 0, makes it the default route.
    m.rtm_scope = RT_SCOPE_LINK;
    m.rtm_type = RTN_UNICAST;
    r.put(&m, sizeof m);
    r.attr_u32(RTA_OIF, uint32_t(ifindex));
    return r.send();
}

} // namespace netns
