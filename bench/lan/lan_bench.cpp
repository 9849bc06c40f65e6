// lan_poll against a bare receive loop over the same queue of datagrams: a
// host's main socket holding a participant's 490-byte link blocks, as in a
// linked race. Everything goes to and from 127.0.0.1.
#include "bench/support/ratio_main.h"
#include "link/lan/lan_internal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// Raising this past the cap would leave datagrams queued after a call, and the item counts below
// would no longer match the work done.
constexpr int queued = 200;  // below the per-call cap of lan_poll
constexpr int block_size = 490;

lan_settings settings() {
    lan_settings s;
    std::memcpy(s.tag, "M1VR", 4);
    s.game = 3;
    s.base_port = 19794;
    s.mode = 1;
    return s;
}

// A host playing with one member whose blocks come from `sender`.
struct playing_host {
    lan_context* ctx;
    lan_socket sender;
    std::vector<uint8_t> datagram;
    // Writes the playing state straight into the context instead of going through a join and a
    // start, so roster and participants must agree on the member's id and address.
    playing_host() {
        ctx = lan_open(settings(), "HOST", 1);
        sender = lan_udp_open(0, false);
        // The sender was opened on port 0, so its real port is read back for the member's address.
        const lan_address from = lan_make_address(0x7F00'0001, lan_udp_port(sender));
        ctx->state = lan_playing;
        ctx->room_id = ctx->own_id;
        ctx->roster_count = 2;
        ctx->roster[0].id = ctx->own_id;
        ctx->roster[1] = {};
        ctx->roster[1].id = 0x5151;
        ctx->roster[1].players = 1;
        ctx->roster[1].address = from;
        ctx->participant_count = 2;
        ctx->participants[0].id = ctx->own_id;
        ctx->participants[1].id = 0x5151;
        ctx->participants[1].address = from;
        ctx->participants[1].address_known = true;
        ctx->start_generation = 1;
        // Equal to start_generation: the member counts as having acknowledged the current start.
        ctx->participants[1].acknowledged_generation = 1;
        // The member's block, as it would build it.
        lan_context member = *ctx;
        // The copy is taken after the fields above are set, so the block is encoded with the
        // host's room and generation; only the sender's id differs.
        member.own_id = 0x5151;
        std::vector<uint8_t> block(block_size, 0x42);
        const int n = lan_encode_block(&member, block.data(), block_size);
        // The bytes are copied out because member ends with the constructor.
        datagram.assign(member.out, member.out + n);
    }
    ~playing_host() {
        lan_close(ctx);
        lan_udp_close(sender);
    }
    // Queues the same datagram 200 times on the host's port.
    void fill() {
        const lan_address to = lan_make_address(0x7F00'0001, lan_port(ctx));
        for (int i = 0; i < queued; ++i) lan_udp_send(sender, to, datagram.data(), int(datagram.size()));
    }
};

void BM_lan_poll(benchmark::State& state) {
    playing_host h;
    for (auto _ : state) {
        // Sending is kept out of the timing; only the draining is measured.
        state.PauseTiming();
        h.fill();
        state.ResumeTiming();
        lan_poll(h.ctx);
    }
    // Shows that the blocks were accepted and stored, not just read and dropped.
    if (h.ctx->participants[1].block_length != block_size) state.SkipWithError("the blocks were not taken");
    state.SetItemsProcessed(state.iterations() * queued);
}

void BM_bare_recvfrom(benchmark::State& state) {
    playing_host h;
    uint8_t buffer[lan_datagram_limit];
    long got = 0;
    for (auto _ : state) {
        state.PauseTiming();
        h.fill();
        state.ResumeTiming();
        // Ends at the first result of zero or less, so the main socket must be nonblocking, or the
        // call after the last datagram would wait.
        for (;;) {
            sockaddr_in peer{};
            // recvfrom overwrites the size, so it's set afresh for each call.
            socklen_t size = sizeof peer;
            const ssize_t n = ::recvfrom(int(h.ctx->main_socket), buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&peer), &size);
            if (n <= 0) break;
            ++got;
        }
    }
    // Keeps the count from being optimized away.
    benchmark::DoNotOptimize(got);
    state.SetItemsProcessed(state.iterations() * queued);
}

BENCHMARK(BM_lan_poll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bare_recvfrom)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(
        argc, argv, {{"lan_poll per queued block vs a bare recvfrom loop", "BM_lan_poll", "BM_bare_recvfrom"}});
}
