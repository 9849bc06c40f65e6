// The LAN dispatcher and tick in every state and mode: a context is set up
// from the input (state 0-4, mode 0 or 1, up to 4 roster members and
// participants, up to 8 found rooms, up to 256 bytes of start data), then
// takes datagrams on any of its sockets, ticks and calls. Nothing may be
// allocated after lan_open, and the counts must stay within their arrays.
#include "fuzz/fuzz_target.h"
#include "link/lan/lan_internal.h"
#include "link/lan/virtual_lan.h"
#include "tests/support/lan_lab.h"

#include <cstdlib>
#include <new>

namespace {

// Set while the context is in use: an allocation then stops the run at
// once, with the allocating call on the stack.
bool counting = false;

} // namespace

void* operator new(std::size_t size) {
    if (counting) __builtin_trap();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (counting) __builtin_trap();
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Takes values off the input without allocating.
struct input_reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    template <class T> T take() {
        T v{};
        uint8_t bytes[sizeof(T)] = {};
        for (size_t i = 0; i < sizeof(T) && at < size; ++i) bytes[i] = data[at++];
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
    bool empty() const { return at >= size; }
};

lan_address pick_address(input_reader& in, const lan_context* ctx) {
    switch (in.take<uint8_t>() % 4) {
    case 0: return ctx->roster[in.take<uint8_t>() % 4].address;
    case 1: return ctx->host_address;
    case 2: return lan_make_address(0x7F00'0001, in.take<uint16_t>());
    default: return lan_make_address(in.take<uint32_t>(), in.take<uint16_t>());
    }
}

void check(const lan_context* ctx) {
    bool ok = ctx->state >= 0 && ctx->state <= 4 && ctx->roster_count >= 0 && ctx->roster_count <= lan_most_members &&
              ctx->room_count >= 0 && ctx->room_count <= lan_most_rooms && ctx->participant_count >= 0 &&
              ctx->participant_count <= lan_most_members && ctx->start_length <= lan_most_start_data;
    for (int i = 0; i < lan_most_members; ++i) ok = ok && ctx->participants[i].block_length <= lan_most_block;
    // The relay never takes a frame it has not confirmed.
    ok = ok && ctx->confirmed - ctx->consumed < 0x8000'0000u;
    if (!ok) __builtin_trap();
}

} // namespace

std::vector<fuzz::input> fuzz::seeds() {
    // A host in a room of two, then each message type once from the member.
    std::vector<fuzz::input> seeds;
    auto ctx = std::make_unique<lan_context>();
    ctx->settings = test_support::lan_block_settings();
    ctx->own_id = 0x2222;
    ctx->room_id = 0x1111;
    ctx->local_players = 1;
    ctx->roster_count = 2;
    ctx->roster[0].id = 0x1111;
    ctx->roster[1].id = 0x2222;
    ctx->start_length = 4;
    ctx->participant_count = 2;
    ctx->participants[0].id = 0x1111;
    ctx->participants[1].id = 0x2222;
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int type = 1; type <= 10; ++type) {
        int n = 0;
        switch (type) {
        case 1: n = lan_encode_beacon(ctx.get()); break;
        case 2: n = lan_encode_join(ctx.get()); break;
        case 3: n = lan_encode_roster(ctx.get()); break;
        case 4: n = lan_encode_leave(ctx.get()); break;
        case 5: n = lan_encode_refusal(ctx.get(), 1); break;
        case 6: n = lan_encode_start(ctx.get()); break;
        case 7: n = lan_encode_inputs(ctx.get(), 0, 0, 1, data, true, 0, 1); break;
        case 8: n = lan_encode_frames(ctx.get(), false, 255, 0, 1, data); break;
        case 9: n = lan_encode_block(ctx.get(), data, 8); break;
        default: n = lan_encode_probe(ctx.get()); break;
        }
        // Set-up: mode 1, state 3 (bits: mode, hosting, state), 2 members, no rooms.
        fuzz::input in{uint8_t(1 | 2 | (3 << 2)), 2, 0, 2, 0, 0};
        for (uint32_t id : {0x1111u, 0x2222u})
            for (int b = 0; b < 4; ++b) in.push_back(uint8_t(id >> (8 * b)));
        // One datagram on the socket its type belongs to, header left as is.
        in.push_back(uint8_t(type == 10 ? 2 : type == 1 ? 1 : 0));
        in.push_back(0);  // from a roster address:
        in.push_back(1);  // the member's
        in.push_back(3);  // header fixed up: sent by the member, to our room
        in.push_back(uint8_t(n)), in.push_back(uint8_t(n >> 8));
        in.insert(in.end(), ctx->out, ctx->out + n);
        in.push_back(4);  // a tick
        seeds.push_back(std::move(in));
    }
    // The relay's two messages to a playing relay context: inputs to a host,
    // frames from the host to a member.
    for (const bool frames : {false, true}) {
        const int n = frames ? lan_encode_frames(ctx.get(), true, 1, 0, 1, data)
                             : lan_encode_inputs(ctx.get(), 0, 0, 1, data, true, 0, 1);
        fuzz::input in{uint8_t((frames ? 0 : 2) | (4 << 2)), 2, 0, 2, 0, 0};
        for (uint32_t id : {0x1111u, 0x2222u})
            for (int b = 0; b < 4; ++b) in.push_back(uint8_t(id >> (8 * b)));
        in.push_back(0);
        if (frames) {
            in.push_back(1);  // from the host's address, header sent by the host
            in.push_back(1);
        } else {
            in.push_back(0), in.push_back(1), in.push_back(3);
        }
        in.push_back(uint8_t(n)), in.push_back(uint8_t(n >> 8));
        in.insert(in.end(), ctx->out, ctx->out + n);
        in.push_back(5);  // the relay's calls
        in.push_back(4);
        seeds.push_back(std::move(in));
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static virtual_lan* net = [] {
        auto* n = new virtual_lan(7);
        n->add_host(0xC0A8'0702);
        n->sink = true;
        n->keep_log = false;
        lan_udp_attach(n);
        // The virtual LAN's socket table grows once, here: a context has at
        // most three sockets open.
        lan_socket held[4];
        for (lan_socket& s : held) s = lan_udp_open(0, false);
        for (lan_socket s : held) lan_udp_close(s);
        return n;
    }();
    (void)net;
    input_reader in{data, size};
    const uint8_t setup = in.take<uint8_t>();
    lan_settings settings = (setup & 1) ? test_support::lan_block_settings() : test_support::lan_relay_settings();
    settings.loss_percent = (setup & 0x80) ? 20 : 0;
    lan_context* ctx = lan_open(settings, "FUZZ", 1 + (setup >> 5) % 4);
    if (!ctx) return 0;
    counting = true;

    const bool hosting = setup & 2;
    ctx->roster_count = in.take<uint8_t>() % 5;
    ctx->room_count = in.take<uint8_t>() % 9;
    ctx->participant_count = in.take<uint8_t>() % 5;
    ctx->start_length = uint16_t(in.take<uint16_t>() % 257);
    ctx->state = ((setup >> 2) & 7) % 5;
    for (int i = 0; i < ctx->roster_count; ++i) {
        lan_roster_entry& m = ctx->roster[i];
        m.id = in.take<uint32_t>();
        m.players = 1 + i % 4;
        m.address = lan_make_address(0xC0A8'0710 + uint32_t(i), uint16_t(30000 + i));
    }
    if (ctx->roster_count > 0 && hosting) ctx->roster[0].id = ctx->own_id;
    if (ctx->roster_count > 0) {
        ctx->room_id = ctx->roster[0].id;
        ctx->host_address = ctx->roster[0].address;
    }
    for (int i = 0; i < ctx->participant_count; ++i) {
        ctx->participants[i].id = i < ctx->roster_count ? ctx->roster[i].id : in.take<uint32_t>();
        ctx->participants[i].players = 1;
        ctx->participants[i].address = ctx->roster[i % 4].address;
    }
    for (int i = 0; i < ctx->room_count; ++i) ctx->rooms[i].id = uint32_t(i + 1);
    check(ctx);

    uint8_t datagram[lan_datagram_limit];
    int steps = 0;
    while (!in.empty() && steps++ < 64) {
        const uint8_t op = in.take<uint8_t>();
        switch (op % 8) {
        case 0:
        case 1:
        case 2: {
            const lan_address from = pick_address(in, ctx);
            const uint8_t fix = in.take<uint8_t>();
            const int length = in.take<uint16_t>() % (lan_datagram_limit + 1);
            int n = 0;
            for (; n < length && !in.empty(); ++n) datagram[n] = in.take<uint8_t>();
            // Most inputs keep a valid header, so the handlers behind it are reached.
            if ((fix & 1) && n >= lan_header_size) {
                std::memcpy(datagram, ctx->settings.tag, 4);
                datagram[4] = lan_protocol_version;
                datagram[5] = ctx->settings.game;
                if (ctx->roster_count > 0) {
                    const uint32_t sender = ctx->roster[(fix >> 1) % ctx->roster_count].id;
                    std::memcpy(datagram + 7, &sender, 4);
                }
                std::memcpy(datagram + 11, &ctx->room_id, 4);
            }
            lan_dispatch(ctx, op % 3, datagram, n, from);
            break;
        }
        case 3:
            lan_update(ctx);
            break;
        case 4:
            for (int t = in.take<uint8_t>() % 64; t > 0; --t) lan_update(ctx);
            break;
        case 5: {
            const int length = in.take<uint16_t>() % 1100;
            static uint8_t block[1100];
            lan_publish(ctx, block, length);
            uint8_t out[lan_most_block];
            lan_block(ctx, in.take<uint8_t>() % 5, out);
            lan_member members[lan_most_members];
            lan_game_members(ctx, members);
            lan_members(ctx, members);
            char name[lan_name_length + 1];
            lan_waiting(ctx, name);
            static uint8_t inputs[lan_most_members * 4];
            lan_give_inputs(ctx, inputs);
            uint8_t frame[lan_most_members * 4];
            while (lan_next_frame(ctx, frame)) {}
            lan_frame_hash(ctx, lan_frame_number(ctx), in.take<uint8_t>());
            break;
        }
        case 6: {
            static uint8_t start[300];
            lan_start(ctx, start, in.take<uint16_t>() % 300);
            uint8_t got[lan_most_start_data];
            int length = 0, first = 0;
            lan_game_started(ctx, got, &length, &first);
            break;
        }
        default:
            switch (in.take<uint8_t>() % 5) {
            case 0: lan_leave(ctx); break;
            case 1: lan_host(ctx); break;
            case 2: lan_search(ctx); break;
            case 3: {
                lan_room rooms[lan_most_rooms];
                if (lan_rooms(ctx, rooms) > 0) lan_join(ctx, rooms[0]);
                break;
            }
            default: {
                lan_room target;
                lan_join(ctx, lan_room_at(target, pick_address(in, ctx)));
            }
            }
        }
        check(ctx);
        lan_problem(ctx);
    }
    counting = false;
    lan_close(ctx);
    return 0;
}
