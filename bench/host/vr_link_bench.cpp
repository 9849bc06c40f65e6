// The links of Virtua Racing cabinets: one exchange of the two-process link
// over loopback (4112 bytes each way, the peer on a second thread) against a
// plain socketpair round trip of the same size, with each side's 99th
// percentile; and a frame of two machines linked in one process against two
// unlinked frames of the same machines.
#include "bench/support/ratio_main.h"
#include "bench/support/v60_programs.h"
#include "tests/support/v60_boot_image.h"

#include "board/model1.h"
#include "game/vr/local_link.h"
#include "host/vr_link.h"
#include "tests/board/board_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using bench_clock = std::chrono::steady_clock;

// Times of single iterations, and their 99th percentile in microseconds.
struct percentile {
    std::vector<double> us;
    void add(bench_clock::time_point start) {
        // The clock is read before push_back runs, so growth of the vector never counts into the
        // sample being stored.
        us.push_back(std::chrono::duration<double, std::micro>(bench_clock::now() - start).count());
    }
    void report(benchmark::State& state) {
        // No sample exists when the very first iteration failed; the counter is then left out.
        if (us.empty()) return;
        std::sort(us.begin(), us.end());
        // After the sort this index is the 99th percentile: 200 samples give index 198, the second
        // largest, and a single sample gives index 0.
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
};

// Asks the kernel for an unused loopback port: sin_port stays 0 in the bind, and getsockname reads
// back the number that was chosen. The socket is closed so that the caller can bind that number
// itself.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(fd);
    return ntohs(a.sin_port);
}

void loopback_exchange(benchmark::State& state) {
    const int port = free_port();
    percentile p;
    {
        vr_link one;
        // Player 1 makes its call on the port before the second thread exists, and player 2 then
        // uses the same number.
        vr_link_listen(one, 1, port);
        // Player 2 answers every exchange until player 1 goes away.
        std::thread peer([port] {
            vr_link two;
            vr_link_listen(two, 2, port);
            link_snapshot own{}, got{};
            // Byte 1 holds 2 on this side and 1 on the other, the values play() puts into byte 1
            // of the two boards' link memory.
            own[1] = 2;
            while (vr_link_exchange(two, own, got)) {
            }
        });
        link_snapshot own{}, got{};
        own[1] = 1;
        for (auto _ : state) {
            const auto start = bench_clock::now();
            // A range-for over the state doesn't end by itself after SkipWithError, hence the
            // break. It still leads to the shutdown and join below, and the failed exchange leaves
            // no sample.
            if (!vr_link_exchange(one, own, got)) {
                state.SkipWithError(one.failure);
                break;
            }
            p.add(start);
        }
        ::shutdown(one.connected, SHUT_RDWR);
        // The peer's loop ends only when an exchange fails, so the shutdown has to come first or
        // this join would wait forever.
        peer.join();
    }
    p.report(state);
}

void socketpair_round_trip(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return state.SkipWithError("socketpair");
    // Moves one whole message in either direction. A stream socket may take or give fewer bytes
    // than asked: if recv returns 4096 of 4112, the next turn asks for the last 16.
    auto whole = [](int fd, uint8_t* buffer, bool sending) {
        for (std::size_t done = 0; done < vr_link_message_size;) {
            const ssize_t n = sending ? ::send(fd, buffer + done, vr_link_message_size - done, MSG_NOSIGNAL)
                                      : ::recv(fd, buffer + done, vr_link_message_size - done, 0);
            // Zero from recv means the other end has shut down, which is how the echo thread
            // learns to stop.
            if (n <= 0) return false;
            done += std::size_t(n);
        }
        return true;
    };
    std::thread echo([&] {
        uint8_t buffer[vr_link_message_size];
        // Sends nothing back until the full message has arrived, so the two directions follow one
        // another within a round trip.
        while (whole(fds[1], buffer, false) && whole(fds[1], buffer, true)) {
        }
    });
    percentile p;
    uint8_t message[vr_link_message_size] = {'M', '1', 'L', 'K'};
    for (auto _ : state) {
        const auto start = bench_clock::now();
        whole(fds[0], message, true);
        whole(fds[0], message, false);
        p.add(start);
    }
    ::shutdown(fds[0], SHUT_RDWR);
    // Both descriptors stay open until the echo thread has ended, since it still reads from
    // fds[1].
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
    p.report(state);
}
BENCHMARK(loopback_exchange)->Unit(benchmark::kMicrosecond);
BENCHMARK(socketpair_round_trip)->Unit(benchmark::kMicrosecond);

std::vector<uint8_t> busy_program() {
    v60asm::assembler a(0x1000);
    return v60asm::boot_image(bench_support::mixed_program(a, 0x510000, 0x50F000), 0x1000);
}

// Two machines built from the same program, shared by the linked and the unlinked benchmark so
// that the link is the difference between them.
struct two_machines {
    model1 first{board_test::regions_for(board_test::test_game, busy_program())};
    model1 second{board_test::regions_for(board_test::test_game, busy_program())};
    two_machines() {
        first.reset();
        second.reset();
    }
    // Their games in a linked race: boards on, master and slave, blocks shared.
    void play() {
        // The first machine gets mode 1 and the second mode 2.
        uint8_t mode = 1;
        for (model1* m : {&first, &second}) {
            m->link->enable = 1;
            m->link->memory[1] = mode++;
            m->link->memory[4] = 1;
        }
    }
    // Called after each iteration on both sides of the ratio, so its cost is in both and no
    // samples carry over into the next frame.
    void clear() {
        first.samples.clear();
        second.samples.clear();
    }
};

void linked_frame(benchmark::State& state) {
    two_machines m;
    // The pair is given pointers into m, so m is declared first and outlives it.
    game::vr::linked_pair pair({&m.first, &m.second}, nullptr);
    m.play();
    for (auto _ : state) {
        pair.run_linked_frame();
        m.clear();
    }
    // Without one exchange the figure would be that of unlinked frames under the wrong name.
    if (m.first.link->exchange_count == 0) state.SkipWithError("the pair never exchanged");
}
void two_unlinked_frames(benchmark::State& state) {
    two_machines m;
    for (auto _ : state) {
        m.first.run_frame();
        m.second.run_frame();
        m.clear();
    }
}
BENCHMARK(linked_frame)->Unit(benchmark::kMillisecond);
BENCHMARK(two_unlinked_frames)->Unit(benchmark::kMillisecond);

} // namespace

// The second and third strings of each entry must match the function names given to BENCHMARK
// above.
int main(int argc, char** argv) {
    return bench_support::run_with_ratios(
        argc, argv,
        {{"loopback link exchange vs socketpair round trip (4112 bytes each way)", "loopback_exchange",
          "socketpair_round_trip"},
         {"two machines linked in one process vs two unlinked frames", "linked_frame", "two_unlinked_frames"}});
}
