#pragma once
// Network namespaces for tests that send real datagrams: a test process
// forks children that enter namespaces of their own, links them with veth
// pairs to a bridge in another namespace, and gives them private addresses.
// Nothing a test does this way reaches the machine's own network.
//
// Every function works in the calling process's current namespace and
// reports failure as false or -1 (with errno as the kernel left it).
#include <cstdint>
#include <sys/types.h>

namespace netns {

// The calling process leaves for a new, empty namespace with loopback up.
bool enter_new();
// The calling process joins the namespace of process `pid`.
bool enter_of(pid_t pid);

int index_of(const char* name);
bool link_up(int ifindex);
// A bridge; its index or -1.
int create_bridge(const char* name);
// A veth pair: `name` here, `peer` in the namespace of process `peer_pid`.
bool create_veth(const char* name, const char* peer, pid_t peer_pid);
bool set_master(int ifindex, int master);
// ip (host byte order)/prefix with its broadcast address.
bool add_address(int ifindex, uint32_t ip, int prefix);
// A default route through the link (no gateway): lets 255.255.255.255 out.
bool add_default_route(int ifindex);

} // namespace netns
