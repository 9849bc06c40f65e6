/*
 * Runs one computer's side of a LAN room over UDP: finding or hosting it, keeping its roster,
 * starting a game and exchanging data. In mode 0 members send inputs to the host, which confirms
 * frames and sends them back; in mode 1 participants send data blocks to one another, and the next
 * roster member replaces a silent host. lan_update advances the tick counter, drains the sockets
 * through lan_dispatch and then does the timed work of the current role. The shared state is
 * lan_context, where roster entry 0 is the host, and the encoders write into its one output
 * buffer. Repeated messages make up for lost ones.
 */
#include "link/lan/lan_internal.h"

#include <cstring>
#include <ctime>
#include <new>

namespace {

constexpr uint32_t loopback_ip = 0x7F00'0001u;
constexpr uint32_t broadcast_ip = 0xFFFF'FFFFu;
// Ages are counted in lan_update calls, as an unsigned difference from ctx->now, which stays right
// when the counter wraps.
constexpr uint32_t silence_ticks = 180;     // more than this: gone
constexpr uint32_t quiet_ticks = 21;        // this or more: flagged silent
constexpr uint32_t join_give_up_ticks = 300;
constexpr uint32_t beacon_period = 30;
constexpr uint32_t sweep_period = 60;
constexpr uint32_t keep_alive_period = 10;
constexpr uint32_t probe_period = 60;
constexpr uint32_t probe_window = 60;
constexpr int probe_answers_per_window = 16;

// Counts contexts opened by this process, for the own id.
uint32_t opened_contexts = 0;

bool in_room_or_playing(const lan_context* ctx) { return ctx->state == lan_in_room || ctx->state == lan_playing; }
bool block_mode(const lan_context* ctx) { return ctx->settings.mode == 1; }
bool relay_playing(const lan_context* ctx) { return ctx->state == lan_playing && ctx->settings.mode == 0; }
// Being host isn't stored as a flag: it follows from owning roster entry 0. Moving the roster up
// in replace_host is therefore enough to turn a member into the host.
bool is_host(const lan_context* ctx) {
    return in_room_or_playing(ctx) && ctx->roster_count > 0 && ctx->roster[0].id == ctx->own_id;
}
// A room port of 0 means the port after the base port, so base 5000 gives 5001. Host and searchers
// must use the same settings, as probes are sent to this port.
uint16_t room_port_of(const lan_context* ctx) {
    return ctx->settings.room_port ? ctx->settings.room_port : uint16_t(ctx->settings.base_port + 1);
}
int most_computers(const lan_context* ctx) { return ctx->settings.most_computers ? ctx->settings.most_computers : 4; }
int input_bytes(const lan_context* ctx) {
    const int b = ctx->settings.input_bytes;
    return b < 0 ? 0 : (b > 4 ? 4 : b);
}

// A null text keeps an earlier problem that lan_problem has not handed out yet.
void set_problem(lan_context* ctx, const char* text) {
    if (text) ctx->problem = text;
}

// The simulated loss: true when this one send is to be dropped.
bool loss_drops(lan_context* ctx) {
    if (ctx->settings.loss_percent <= 0) return false;
    // The state advances once per send. Its upper bits give a number from 0 to 99, so a loss of 25
    // drops the values 0 to 24 and a loss of 100 drops everything.
    ctx->loss_state = ctx->loss_state * 1103515245u + 12345u;
    return int((ctx->loss_state >> 16) % 100) < ctx->settings.loss_percent;
}

// Every send goes through here. Addresses come from peers (rosters, starts,
// join targets), so only addresses on this computer or a private network
// are sent to: a peer cannot aim our traffic at a host outside the LAN.
void send_to(lan_context* ctx, lan_socket socket, lan_address to, int length, bool broadcast = false) {
    if (length < lan_header_size || length > lan_datagram_limit) return;
    const uint32_t ip = lan_address_ip(to);
    // An IP of 0 stands for an address that isn't known, as in the host's own roster entry.
    // Broadcast has to be asked for by the caller, so an address received from a peer can't lead
    // to it.
    if (ip == 0 || !(lan_udp_local(ip) || (broadcast && ip == broadcast_ip))) return;
    if (loss_drops(ctx)) return;
    lan_udp_send(socket, to, ctx->out, length);
}

void send_main(lan_context* ctx, lan_address to, int length) { send_to(ctx, ctx->main_socket, to, length); }

// The second copy goes to the loopback address, for a searcher running on this same computer.
void send_beacon(lan_context* ctx) {
    const int length = lan_encode_beacon(ctx);
    send_to(ctx, ctx->main_socket, lan_make_address(broadcast_ip, ctx->settings.base_port), length, true);
    send_to(ctx, ctx->main_socket, lan_make_address(loopback_ip, ctx->settings.base_port), length);
}

// Sent from the discovery socket on purpose: take_probe answers to the sender's address, and
// lan_dispatch accepts beacons on that socket only.
void send_probe(lan_context* ctx) {
    const int length = lan_encode_probe(ctx);
    send_to(ctx, ctx->discovery_socket, lan_make_address(loopback_ip, room_port_of(ctx)), length);
    lan_udp_sweep(ctx->discovery_socket, room_port_of(ctx), ctx->out, length);
}

// Does nothing when the socket is already open, so host_tick can call it again and again to retry
// an open that failed.
void open_room_socket(lan_context* ctx) {
    if (ctx->room_socket == lan_no_socket) ctx->room_socket = lan_udp_open(room_port_of(ctx), true);
}

void close_socket(lan_socket& socket) {
    lan_udp_close(socket);
    socket = lan_no_socket;
}

// Players are numbered through the roster in order: entries with 2, 1 and 1 players start at 0, 2
// and 3. It has to run again after a change to the roster's order or player counts.
void compute_first_players(lan_context* ctx) {
    int32_t sum = 0;
    for (int i = 0; i < ctx->roster_count; ++i) {
        ctx->roster[i].first_player = sum;
        sum += ctx->roster[i].players;
    }
}

int find_member(const lan_context* ctx, uint32_t id) {
    for (int i = 0; i < ctx->roster_count; ++i)
        if (ctx->roster[i].id == id) return i;
    return -1;
}

int find_participant(const lan_context* ctx, uint32_t id) {
    for (int i = 0; i < ctx->participant_count; ++i)
        if (ctx->participants[i].id == id) return i;
    return -1;
}

// Returns to idle but keeps the main socket open, so the same context can host, search or join
// again. The host address and start data stay too, unused until the next join or start.
void empty_room(lan_context* ctx) {
    close_socket(ctx->room_socket);
    ctx->state = lan_idle;
    ctx->room_id = 0;
    ctx->roster_count = 0;
    ctx->participant_count = 0;
    ctx->waiting = lan_no_waiting;
}

void reset_idle(lan_context* ctx, const char* problem) {
    empty_room(ctx);
    set_problem(ctx, problem);
}

// An empty block carries the start generation, which is what tells the host that this computer
// took the start. It does not replace the block the host already holds for us.
void send_empty_block_to_host(lan_context* ctx) {
    if (ctx->roster_count == 0) return;
    const int p = find_participant(ctx, ctx->roster[0].id);
    if (p < 0) return;
    send_main(ctx, ctx->participants[p].address, lan_encode_block(ctx, nullptr, 0));
}

// A start's participants, in start order.
void make_participants(lan_context* ctx, const uint32_t* ids, const int32_t* players, int count) {
    std::memset(ctx->participants, 0, sizeof ctx->participants);
    ctx->participant_count = count;
    int32_t first = 0;
    for (int i = 0; i < count; ++i) {
        lan_participant& p = ctx->participants[i];
        p.id = ids[i];
        p.players = players[i];
        p.first_player = first;
        first += players[i];
        p.last_heard = ctx->now;
        // Never "acknowledged" by the zeroing: the generation wraps through 0.
        p.acknowledged_generation = uint8_t(ctx->start_generation - 1);
        if (const int m = find_member(ctx, p.id); m >= 0) {
            std::memcpy(p.name, ctx->roster[m].name, sizeof p.name);
            // This address comes from the roster and is only a first guess: address_known stays
            // false until a block arrives and shows the real one.
            p.address = ctx->roster[m].address;
            p.status = ctx->roster[m].status;
        }
        if (p.id == ctx->own_id) {
            p.acknowledged_generation = ctx->start_generation;
            ctx->first_player = p.first_player;
        }
    }
    ctx->waiting = lan_no_waiting;
    ctx->game_started = true;
    ctx->state = lan_playing;
}

// Takes an entry out of the roster, except in a relay game. There it is only marked departed,
// because frames are laid out by player number and closing the gap would renumber those who still
// play.
void remove_member(lan_context* ctx, int index) {
    if (relay_playing(ctx)) {
        ctx->roster[index].departed = true;
        ctx->roster_changed = true;
        return;
    }
    if (block_mode(ctx))
        if (const int p = find_participant(ctx, ctx->roster[index].id); p >= 0) ctx->participants[p].departed = true;
    for (int i = index; i + 1 < ctx->roster_count; ++i) ctx->roster[i] = ctx->roster[i + 1];
    --ctx->roster_count;
    compute_first_players(ctx);
    ++ctx->roster_generation;
    ctx->roster_changed = true;
}

// Drops roster entry 0 and makes the next one host, for mode 1 after the old host fell silent. The
// roster must not be empty on entry. False means nobody is left or the new host can't be reached,
// and the caller then goes idle.
bool replace_host(lan_context* ctx) {
    if (const int p = find_participant(ctx, ctx->roster[0].id); p >= 0) ctx->participants[p].departed = true;
    for (int i = 0; i + 1 < ctx->roster_count; ++i) ctx->roster[i] = ctx->roster[i + 1];
    --ctx->roster_count;
    if (ctx->roster_count == 0) return false;
    lan_roster_entry& host = ctx->roster[0];
    const int p = find_participant(ctx, host.id);
    // An address proved by a block is preferred to the roster's, which is just what the old host
    // reported.
    const bool participant_known = p >= 0 && ctx->participants[p].address_known &&
                                   lan_address_ip(ctx->participants[p].address) != 0;
    if (host.id != ctx->own_id && !participant_known && lan_address_ip(host.address) == 0) return false;
    // Without a fresh start for these times, the new host could be judged silent on the next tick,
    // although nobody expected to hear it as host before.
    for (int i = 0; i < ctx->roster_count; ++i) ctx->roster[i].last_heard = ctx->now;
    compute_first_players(ctx);
    if (host.id == ctx->own_id) {
        ++ctx->roster_generation;
        ctx->roster_changed = true;
        // The game is already running, so the others count as having taken the start; otherwise
        // host_tick would send it to them again.
        for (int i = 0; i < ctx->participant_count; ++i)
            ctx->participants[i].acknowledged_generation = ctx->start_generation;
        open_room_socket(ctx);
        send_beacon(ctx);
    } else {
        ctx->host_address = participant_known ? ctx->participants[p].address : host.address;
        host.address = ctx->host_address;
    }
    return true;
}

// ---- input relay (mode 0) ----

// The player bits of roster member m: its local players, those below 4.
uint8_t player_bits(const lan_roster_entry& m) {
    uint8_t bits = 0;
    for (int k = 0; k < m.players; ++k)
        if (m.first_player + k >= 0 && m.first_player + k < lan_most_members) bits |= uint8_t(1u << (m.first_player + k));
    return bits;
}

// The slot of `ring` for frame n, cleared first when it holds another frame.
lan_relay_slot& hold_frame(lan_relay_slot* ring, uint32_t n) {
    lan_relay_slot& s = ring[n % lan_ring_size];
    if (!s.valid || s.frame != n) {
        s = {};
        s.frame = n;
        s.valid = true;
    }
    return s;
}

bool holds(const lan_relay_slot& s, uint32_t n) { return s.valid && s.frame == n; }

// Unsigned frame counters compared by distance, so that a wrap changes nothing.
bool in_window(uint32_t n, uint32_t from, uint32_t width) { return n - from < width; }

// Stays set until the next start, so the problem text is raised once per game. The host passes the
// flag on in its frames messages.
void raise_out_of_step(lan_context* ctx) {
    if (ctx->out_of_step) return;
    ctx->out_of_step = true;
    set_problem(ctx, lan_text::out_of_step);
}

// A start (the host in lan_start, a member taking a start): the first
// frames_ahead frames play without input.
void start_relay(lan_context* ctx) {
    std::memset(ctx->local_ring, 0, sizeof ctx->local_ring);
    std::memset(ctx->frame_ring, 0, sizeof ctx->frame_ring);
    std::memset(ctx->hash_ring, 0, sizeof ctx->hash_ring);
    const uint32_t d = uint32_t(ctx->settings.frames_ahead);
    ctx->consumed = 0;
    // With frames_ahead at 2, frames 0 and 1 are ready as empty input, the first input given is
    // for frame 2, and the game can consume two frames before hearing from anyone.
    ctx->given = ctx->confirmed = d;
    for (uint32_t n = 0; n < d; ++n) {
        hold_frame(ctx->local_ring, n).complete = true;
        lan_relay_slot& s = hold_frame(ctx->frame_ring, n);
        s.complete = true;
        s.mask = 0x0F;
    }
    for (int i = 0; i < ctx->roster_count; ++i) {
        lan_roster_entry& m = ctx->roster[i];
        m.last_heard = ctx->now;
        m.departed = false;
        m.acknowledged_frame = d;
        m.hash_pending = false;
        // A member answers a start with its inputs; until then it is sent
        // the start again. The generation wraps through every value.
        m.acknowledged_generation = uint8_t(ctx->start_generation - 1);
        if (m.id == ctx->own_id) ctx->first_player = m.first_player;
    }
    ctx->pending_hash_flag = false;
    ctx->out_of_step = false;
    ctx->waiting = lan_no_waiting;
    ctx->game_started = true;
    ctx->state = lan_playing;
}

// The host stores member m's inputs for frame n (players one after another,
// input bytes each); frames outside the window are dropped.
void store_member_inputs(lan_context* ctx, const lan_roster_entry& m, uint32_t n, const uint8_t* inputs) {
    // A repeated message brings frames that are already confirmed. They must not be stored again,
    // as a confirmed frame may have been played or sent.
    if (!in_window(n, ctx->confirmed, lan_frames_window)) return;
    const int b = input_bytes(ctx);
    lan_relay_slot& s = hold_frame(ctx->frame_ring, n);
    for (int k = 0; k < m.players; ++k) {
        const int player = m.first_player + k;
        if (player < 0 || player >= lan_most_members) continue;
        std::memset(s.inputs[player], 0, 4);
        std::memcpy(s.inputs[player], inputs + k * b, std::size_t(b));
    }
    s.mask |= player_bits(m);
}

// The host confirms every frame whose needed players are all in.
void assemble_frames(lan_context* ctx) {
    uint8_t needed = 0;
    for (int i = 0; i < ctx->roster_count; ++i)
        if (!ctx->roster[i].departed) needed |= player_bits(ctx->roster[i]);
    ctx->waiting = lan_no_waiting;
    // The bound limits one call to a single round of the ring.
    for (int step = 0; step < lan_ring_size; ++step) {
        lan_relay_slot& s = hold_frame(ctx->frame_ring, ctx->confirmed);
        if ((s.mask & needed) == needed) {
            for (int i = 0; i < ctx->roster_count; ++i) {
                if (!ctx->roster[i].departed) continue;
                // Inputs of a departed player may have arrived before the departure. They are
                // zeroed before the frame is confirmed, so that all computers play the same
                // values.
                for (int p = 0; p < lan_most_members; ++p)
                    if (player_bits(ctx->roster[i]) & (1u << p)) std::memset(s.inputs[p], 0, 4);
            }
            s.complete = true;
            ++ctx->confirmed;
            continue;
        }
        // Names the first member in roster order who is both missing from this frame and quiet for
        // 21 ticks or more. A shorter delay still holds the frame back but isn't shown as waiting.
        for (int i = 0; i < ctx->roster_count; ++i) {
            const lan_roster_entry& m = ctx->roster[i];
            if (m.id == ctx->own_id || m.departed || (player_bits(m) & ~s.mask) == 0) continue;
            if (ctx->now - m.last_heard >= quiet_ticks) {
                ctx->waiting = uint8_t(i);
                break;
            }
        }
        return;
    }
}

// Member: the local inputs of the frames the host may still need.
void send_inputs(lan_context* ctx) {
    const int b = input_bytes(ctx);
    // Confirmed frames can run ahead of our own inputs, for example once the host counts us as
    // departed. Then there is nothing to resend and k becomes 0, but the message still goes out
    // with our confirmed count.
    const uint32_t from = ctx->confirmed - ctx->given < 0x8000'0000u ? ctx->given : ctx->confirmed;
    const uint32_t first = ctx->given - from > uint32_t(lan_most_message_frames) ? ctx->given - lan_most_message_frames
                                                                                   : from;
    const int k = int(ctx->given - first);
    uint8_t inputs[lan_most_message_frames * lan_most_members * 4] = {};
    for (int j = 0; j < k; ++j) {
        const lan_relay_slot& s = ctx->local_ring[(first + uint32_t(j)) % lan_ring_size];
        if (!holds(s, first + uint32_t(j))) continue;
        // Inputs are packed by local player, not by player number in the game; the host adds the
        // member's first player when it stores them.
        for (int p = 0; p < ctx->local_players; ++p)
            std::memcpy(inputs + (j * ctx->local_players + p) * b, s.inputs[p], std::size_t(b));
    }
    send_main(ctx, ctx->host_address,
              lan_encode_inputs(ctx, ctx->confirmed, first, k, inputs, ctx->pending_hash_flag, ctx->pending_hash_frame,
                                ctx->pending_hash));
}

// Host: the confirmed frames each member has not acknowledged yet.
void send_frames(lan_context* ctx) {
    const int b = input_bytes(ctx);
    int start_length = 0;
    for (int i = 1; i < ctx->roster_count; ++i) {
        const lan_roster_entry& m = ctx->roster[i];
        // A departed member gets no more frames, and its old acknowledgement no longer matters.
        if (m.departed) continue;
        if (m.acknowledged_generation != ctx->start_generation) {
            if (start_length == 0) start_length = lan_encode_start(ctx);
            send_main(ctx, m.address, start_length);
            continue;
        }
        uint32_t first = m.acknowledged_frame;
        // The ring holds a limited number of past frames, so a member that is too far behind is
        // served from the start of the window.
        if (first + lan_frames_window < ctx->confirmed) first = ctx->confirmed - lan_frames_window;
        const uint32_t behind = ctx->confirmed - first;
        const int k = int(behind < uint32_t(lan_most_message_frames) ? behind : lan_most_message_frames);
        uint8_t inputs[lan_most_message_frames * lan_most_members * 4] = {};
        for (int j = 0; j < k; ++j) {
            const lan_relay_slot& s = ctx->frame_ring[(first + uint32_t(j)) % lan_ring_size];
            if (!holds(s, first + uint32_t(j))) continue;
            for (int p = 0; p < lan_most_members; ++p)
                std::memcpy(inputs + (j * lan_most_members + p) * b, s.inputs[p], std::size_t(b));
        }
        send_main(ctx, m.address, lan_encode_frames(ctx, ctx->out_of_step, ctx->waiting, first, k, inputs));
    }
    // The encoder reused the buffer; nothing else is pending in it.
}

// Host: compares member m's pending hash with ours once we hold its frame.
void compare_hash(lan_context* ctx, lan_roster_entry& m) {
    if (!m.hash_pending) return;
    const lan_hash_slot& h = ctx->hash_ring[m.hash_frame % lan_ring_size];
    if (!h.valid || h.frame != m.hash_frame) return;
    m.hash_pending = false;
    if (h.hash != m.hash) raise_out_of_step(ctx);
}

// Host: an inputs message from member m (after the first).
void take_inputs(lan_context* ctx, lan_reader& r, int m) {
    const uint8_t generation = r.u8();
    const uint32_t confirmed = r.u32();
    const uint32_t first = r.u32();
    const int k = r.u8();
    if (r.over || generation != ctx->start_generation || k > lan_most_message_frames || ctx->state != lan_playing)
        return;
    lan_roster_entry& member = ctx->roster[m];
    const int b = input_bytes(ctx);
    const int players = member.players < 0 ? 0 : (member.players > lan_most_members ? lan_most_members : member.players);
    // The length of a frame isn't in the message: it follows from the player count in the roster,
    // which has to match the sender's. Two players with 2 input bytes make 4 bytes per frame.
    const int per_frame = players * b;
    const int at = r.at;
    r.at += k * per_frame;
    const uint8_t flag = r.u8();
    const uint32_t hash_frame = r.u32();
    const uint64_t hash_low = r.u32();
    const uint64_t hash = hash_low | (uint64_t(r.u32()) << 32);
    if (r.over || r.at > r.size) return;
    // An inputs message of this generation proves that the member took the start, so send_frames
    // goes over from the start to frames.
    member.acknowledged_generation = generation;
    // The acknowledgement only moves forward and not past what the host confirmed. With 10 stored,
    // 12 is taken, while 10 or 9 from a late message wraps to a large number and is ignored.
    if (confirmed - member.acknowledged_frame - 1 < 0x7FFF'FFFFu && ctx->confirmed - confirmed < 0x8000'0000u)
        member.acknowledged_frame = confirmed;
    if (!member.departed)
        for (int j = 0; j < k; ++j) store_member_inputs(ctx, member, first + uint32_t(j), r.data + at + j * per_frame);
    member.hash_pending = flag != 0;
    member.hash_frame = hash_frame;
    member.hash = hash;
    compare_hash(ctx, member);
}

// Member: a frames message from the host.
void take_frames(lan_context* ctx, lan_reader& r) {
    const uint8_t generation = r.u8();
    const uint8_t flags = r.u8();
    const uint8_t waiting = r.u8();
    const uint32_t first = r.u32();
    const int k = r.u8();
    if (r.over || generation != ctx->start_generation || k > lan_most_message_frames || ctx->state != lan_playing)
        return;
    const int b = input_bytes(ctx);
    bool cut = false;
    for (int j = 0; j < k; ++j) {
        uint8_t inputs[lan_most_members][4] = {};
        for (int p = 0; p < lan_most_members; ++p) r.bytes(inputs[p], b);
        if (r.over) {
            cut = true;
            break;
        }
        const uint32_t n = first + uint32_t(j);
        // The frame's bytes were already read above, so skipping it leaves the reader at the next
        // frame.
        if (!in_window(n, ctx->confirmed, lan_frames_window)) continue;
        lan_relay_slot& s = hold_frame(ctx->frame_ring, n);
        std::memcpy(s.inputs, inputs, sizeof inputs);
        s.mask = 0x0F;
        s.complete = true;
    }
    for (int step = 0; step < lan_ring_size; ++step) {
        const lan_relay_slot& s = ctx->frame_ring[ctx->confirmed % lan_ring_size];
        if (!holds(s, ctx->confirmed) || !s.complete) break;
        ++ctx->confirmed;
    }
    // A cut message keeps its whole frames and nothing else.
    if (cut) return;
    ctx->waiting = waiting;
    if (flags & 1) raise_out_of_step(ctx);
}

// ---- taking messages ----

bool take_block(lan_context* ctx, lan_reader& r, uint32_t sender, lan_address from) {
    const uint8_t generation = r.u8();
    const uint8_t status = r.u8();
    const int length = r.u16();
    if (r.over || length > lan_most_block || r.at + length > r.size) return false;
    if (ctx->state != lan_playing) return false;
    const int index = find_participant(ctx, sender);
    if (index < 0) return false;
    lan_participant& p = ctx->participants[index];
    if (p.departed || generation != ctx->start_generation) return false;
    // Once an address is proved, a block from elsewhere is refused. The exception is the same port
    // seen through a 127.x.x.x address, which a peer on this computer may use.
    if (p.address_known && !lan_same_endpoint(p.address, from) &&
        !(lan_address_port(p.address) == lan_address_port(from) && (lan_address_ip(from) >> 24) == 127))
        return false;
    p.address = from;
    p.address_known = true;
    p.last_heard = ctx->now;
    p.status = status;
    if (const int m = find_member(ctx, sender); m >= 0) ctx->roster[m].status = status;
    p.acknowledged_generation = generation;
    // An empty block still refreshes the time, status and acknowledgement above, but leaves the
    // last data in place.
    if (length != 0) {
        std::memcpy(p.block, r.data + r.at, std::size_t(length));
        p.block_length = uint16_t(length);
    }
    return true;
}

// A room is recognised by its id, so a host heard by broadcast, loopback and probe answer fills
// one entry. With the list full, new rooms are ignored while known ones are still refreshed.
void take_beacon(lan_context* ctx, lan_reader& r, uint32_t room, lan_address from) {
    char name[lan_name_length + 1];
    r.name(name);
    const uint8_t computers = r.u8();
    const uint8_t players = r.u8();
    const uint8_t playing = r.u8();
    if (r.over || room == 0) return;
    int i = 0;
    while (i < ctx->room_count && ctx->rooms[i].id != room) ++i;
    if (i == ctx->room_count) {
        if (ctx->room_count == lan_most_rooms) return;
        ++ctx->room_count;
    }
    lan_room& found = ctx->rooms[i];
    found.id = room;
    std::memcpy(found.host_name, name, sizeof name);
    found.computers = computers;
    found.players = players;
    found.playing = playing != 0;
    found.address = from;
    ctx->room_seen[i] = ctx->now;
}

void take_probe(lan_context* ctx, lan_address from) {
    if (!lan_udp_local(lan_address_ip(from))) return;
    // At most 16 answers go out per window. The next window begins with the first probe 60 ticks
    // or more after the last one began, not on a fixed beat.
    if (ctx->now - ctx->probe_window_start >= probe_window) {
        ctx->probe_window_start = ctx->now;
        ctx->probe_answers = 0;
    }
    if (ctx->probe_answers >= probe_answers_per_window) return;
    ++ctx->probe_answers;
    send_main(ctx, from, lan_encode_beacon(ctx));
}

// Serves both for a new computer and as the keep-alive that members send every 10 ticks. That is
// why a known sender is looked up before the limits: it must not be refused by a room it is
// already in.
void take_join(lan_context* ctx, lan_reader& r, uint32_t sender, lan_address from) {
    char name[lan_name_length + 1];
    r.name(name);
    const int players = r.u8();
    const uint8_t status = r.u8();
    if (r.over || players < 1 || players > 4) return;
    if (const int m = find_member(ctx, sender); m >= 1) {
        ctx->roster[m].address = from;
        ctx->roster[m].last_heard = ctx->now;
        ctx->roster[m].status = status;
        ctx->roster_changed = true;
        return;
    }
    int room_players = 0;
    for (int i = 0; i < ctx->roster_count; ++i) room_players += ctx->roster[i].players;
    if (relay_playing(ctx)) return send_main(ctx, from, lan_encode_refusal(ctx, 2));
    // The limit of 4 players holds for mode 0 only. With 3 in the room, a computer with 1 player
    // is accepted and one with 2 is refused as full.
    if (ctx->roster_count >= most_computers(ctx) || (ctx->settings.mode == 0 && players + room_players > 4))
        return send_main(ctx, from, lan_encode_refusal(ctx, 1));
    lan_roster_entry& m = ctx->roster[ctx->roster_count++];
    m = {};
    m.id = sender;
    std::memcpy(m.name, name, sizeof name);
    m.players = players;
    m.address = from;
    m.last_heard = ctx->now;
    m.status = status;
    compute_first_players(ctx);
    ++ctx->roster_generation;
    ctx->roster_changed = true;
}

void take_at_host(lan_context* ctx, uint8_t type, lan_reader& r, uint32_t sender, uint32_t room, lan_address from) {
    if (type == lan_msg_join) {
        // Room 0 is accepted because a computer that joins by address alone doesn't know the
        // room's id yet.
        if (room == ctx->room_id || room == 0) take_join(ctx, r, sender, from);
        return;
    }
    if (room != ctx->room_id) return;
    const int m = find_member(ctx, sender);
    if (m < 1) return;
    // The sender's current address replaces the stored one with each message, so later sends
    // follow a member whose address changed.
    ctx->roster[m].address = from;
    ctx->roster[m].last_heard = ctx->now;
    if (type == lan_msg_leave)
        remove_member(ctx, m);
    else if (type == lan_msg_block && block_mode(ctx))
        take_block(ctx, r, sender, from);
    else if (type == lan_msg_inputs && relay_playing(ctx))
        take_inputs(ctx, r, m);
}

// Takes the host's member list. It is read into a local array first, so a cut message or one with
// a bad count leaves the current roster as it was.
void take_roster(lan_context* ctx, lan_reader& r) {
    r.u16();  // the roster generation is the host's own business
    const int count = r.u8();
    if (count < 1 || count > lan_most_members) return;
    lan_roster_entry entries[lan_most_members] = {};
    int own = -1;
    for (int i = 0; i < count; ++i) {
        lan_roster_entry& e = entries[i];
        e.id = r.u32();
        r.name(e.name);
        e.players = r.u8();
        const uint8_t flags = r.u8();
        e.departed = flags & 1;
        e.silent = flags & 2;
        const uint32_t ip = r.u32();
        e.address = lan_make_address(ip, r.u16());
        e.status = r.u8();
        if (e.id == ctx->own_id) own = i;
    }
    if (r.over) return;
    // Missing from the list means the host dropped us. While joining this is ignored, since the
    // host may have sent the list before it took our join.
    if (own < 0) {
        if (ctx->state == lan_in_room || (ctx->state == lan_playing && block_mode(ctx)))
            reset_idle(ctx, block_mode(ctx) ? lan_text::left_out : nullptr);
        return;
    }
    // During a relay game the player order is fixed by the start, so only the departed and silent
    // marks are taken over, matched by id.
    if (relay_playing(ctx)) {
        for (int i = 0; i < count; ++i)
            if (const int m = find_member(ctx, entries[i].id); m >= 0) {
                ctx->roster[m].departed = entries[i].departed;
                ctx->roster[m].silent = entries[i].silent;
            }
        if (ctx->roster_count > 0) ctx->roster[0].last_heard = ctx->now;
        return;
    }
    for (int i = 0; i < count; ++i) {
        lan_roster_entry& m = ctx->roster[i];
        const uint32_t heard = i < ctx->roster_count ? m.last_heard : ctx->now;
        m = entries[i];
        m.last_heard = heard;
    }
    ctx->roster_count = count;
    // The host writes 0 for its own address, as it can't know how others see it. The address we
    // already reach it by is put in instead.
    ctx->roster[0].address = ctx->host_address;
    ctx->roster[0].last_heard = ctx->now;
    compute_first_players(ctx);
    if (ctx->state == lan_playing && block_mode(ctx))
        for (int i = 0; i < ctx->participant_count; ++i) {
            lan_participant& p = ctx->participants[i];
            // An address learned from a block is better than the host's view, so only participants
            // not heard yet are updated.
            if (p.address_known) continue;
            if (const int m = find_member(ctx, p.id); m >= 0) p.address = ctx->roster[m].address;
        }
    if (ctx->state == lan_joining) ctx->state = lan_in_room;
}

// Takes a start and enters the game. The host repeats it until acknowledged, so the same
// generation arriving again must not reset a running game; in mode 1 it is answered once more in
// case the first answer was lost.
void take_start(lan_context* ctx, lan_reader& r) {
    const uint8_t generation = r.u8();
    const int count = r.u8();
    if (ctx->state == lan_playing && generation == ctx->start_generation) {
        if (block_mode(ctx) && ctx->roster_count > 0 && ctx->participant_count > 0) send_empty_block_to_host(ctx);
        return;
    }
    if (count < 1 || count > lan_most_members) return;
    uint32_t ids[lan_most_members] = {};
    int32_t players[lan_most_members] = {};
    for (int i = 0; i < count; ++i) {
        ids[i] = r.u32();
        players[i] = r.u8();
    }
    const int length = r.u16();
    if (r.over || length > lan_most_start_data || r.at + length > r.size) return;
    if (find_member(ctx, ctx->own_id) < 0) return;
    // In relay mode the start's list replaces the roster, so both sides number the players in the
    // same order. Names aren't in the message and are carried over by id.
    if (!block_mode(ctx)) {
        lan_roster_entry old[lan_most_members];
        std::memcpy(old, ctx->roster, sizeof old);
        const int old_count = ctx->roster_count;
        for (int i = 0; i < count; ++i) {
            lan_roster_entry& m = ctx->roster[i];
            m = {};
            m.id = ids[i];
            m.players = players[i];
            for (int j = 0; j < old_count; ++j)
                if (old[j].id == ids[i]) std::memcpy(m.name, old[j].name, sizeof m.name);
        }
        ctx->roster_count = count;
        ctx->roster[0].address = ctx->host_address;
        compute_first_players(ctx);
        std::memcpy(ctx->start_data, r.data + r.at, std::size_t(length));
        ctx->start_length = uint16_t(length);
        ctx->start_generation = generation;
        start_relay(ctx);
        return;
    }
    bool listed = false;
    for (int i = 0; i < count; ++i) {
        if (players[i] < 1 || players[i] > 4) players[i] = 1;
        listed = listed || ids[i] == ctx->own_id;
    }
    // A computer that entered a mode 1 room during a game isn't in that game's list. It stays in
    // the room until a start names it.
    if (!listed) return;
    std::memcpy(ctx->start_data, r.data + r.at, std::size_t(length));
    ctx->start_length = uint16_t(length);
    ctx->start_generation = generation;
    make_participants(ctx, ids, players, count);
    send_empty_block_to_host(ctx);
}

// Sorts a message for a computer that isn't host. Mode 1 first handles direct traffic between
// participants; what remains is accepted only from the host's address and for our room.
void take_at_member(lan_context* ctx, uint8_t type, lan_reader& r, uint32_t sender, uint32_t room, lan_address from) {
    // After a join by address the room id is still 0. It is learned from the first message the
    // chosen host sends, and without it the room check below would refuse the roster.
    if (ctx->state == lan_joining && ctx->room_id == 0 && lan_same_endpoint(from, ctx->host_address))
        ctx->room_id = room;
    if (block_mode(ctx) && in_room_or_playing(ctx) && room == ctx->room_id && ctx->roster_count > 0) {
        const int p = find_participant(ctx, sender);
        if (sender != ctx->roster[0].id) {
            if (type == lan_msg_block) {
                take_block(ctx, r, sender, from);
            } else if (type == lan_msg_leave && p >= 0) {
                lan_participant& q = ctx->participants[p];
                // Once the participant's address is proved, a leave under its id has to come from
                // that same address.
                if (!(q.address_known && !lan_same_endpoint(q.address, from))) q.departed = true;
            }
            return;
        }
        if (type == lan_msg_block) {
            if (take_block(ctx, r, sender, from) && p >= 0 && ctx->participants[p].address_known &&
                lan_same_endpoint(ctx->participants[p].address, from)) {
                // A block that passed take_block shows where the host is now, and our replies and
                // the address check below must follow it.
                ctx->host_address = from;
                ctx->roster[0].address = from;
                ctx->roster[0].last_heard = ctx->now;
            }
            return;
        }
        // Other messages from the host may arrive before a block corrects its address. If they
        // come from the address already proved for that participant, it is taken over here.
        if (p >= 0 && ctx->participants[p].address_known && lan_same_endpoint(ctx->participants[p].address, from) &&
            !lan_same_endpoint(ctx->host_address, from)) {
            ctx->host_address = from;
            ctx->roster[0].address = from;
        }
    }
    if (!(ctx->state == lan_joining || in_room_or_playing(ctx)) || room != ctx->room_id ||
        !lan_same_endpoint(from, ctx->host_address))
        return;
    if (ctx->roster_count > 0) ctx->roster[0].last_heard = ctx->now;
    switch (type) {
    case lan_msg_roster:
        take_roster(ctx, r);
        break;
    case lan_msg_leave:
        // With data blocks the room outlives its host: make it look silent,
        // so the next silence check hands the room to the next member.
        if (block_mode(ctx) && ctx->roster_count > 0)
            ctx->roster[0].last_heard = ctx->now - (silence_ticks + 1);
        else
            reset_idle(ctx, lan_text::host_gone);
        break;
    case lan_msg_refusal:
        if (ctx->state == lan_joining) {
            const uint8_t reason = r.u8();  // none counts as 1
            reset_idle(ctx, reason == 2 && !r.over ? lan_text::room_playing : lan_text::room_full);
        }
        break;
    case lan_msg_start:
        if (in_room_or_playing(ctx)) take_start(ctx, r);
        break;
    case lan_msg_block:
        if (block_mode(ctx)) take_block(ctx, r, sender, from);
        break;
    case lan_msg_frames:
        if (relay_playing(ctx)) take_frames(ctx, r);
        break;
    default:
        break;
    }
}

// ---- periodic work ----

void host_tick(lan_context* ctx) {
    for (int i = 1; i < ctx->roster_count;) {
        lan_roster_entry& m = ctx->roster[i];
        if (!m.departed && ctx->now - m.last_heard > silence_ticks) {
            if (relay_playing(ctx)) {
                m.departed = true;
                ctx->roster_changed = true;
            } else {
                remove_member(ctx, i);
                // The removal moved the next member into this index, so it is looked at again
                // without advancing.
                continue;
            }
        }
        ++i;
    }
    if (ctx->now % beacon_period == 0) {
        open_room_socket(ctx);
        send_beacon(ctx);
    }
    if (ctx->now % sweep_period == 0 && !ctx->sweep_held && !relay_playing(ctx))
        lan_udp_sweep(ctx->main_socket, ctx->settings.base_port, ctx->out, lan_encode_beacon(ctx));
    // A change is sent at once and the list is repeated every 30 ticks, which brings a member up
    // to date that missed the first message.
    if (ctx->roster_changed || ctx->now % beacon_period == 0) {
        const int length = lan_encode_roster(ctx);
        for (int i = 1; i < ctx->roster_count; ++i)
            if (!ctx->roster[i].departed) send_main(ctx, ctx->roster[i].address, length);
        ctx->roster_changed = false;
    }
    if (relay_playing(ctx)) {
        assemble_frames(ctx);
        send_frames(ctx);
    }
    if (ctx->state == lan_playing && block_mode(ctx)) {
        for (int i = 0; i < ctx->participant_count; ++i) {
            lan_participant& p = ctx->participants[i];
            if (p.id != ctx->own_id && !p.departed && ctx->now - p.last_heard > silence_ticks) p.departed = true;
        }
        int length = 0;
        // The start is repeated to each participant that hasn't answered with a block of this
        // generation. The list is the game's and not the roster, so late arrivals don't get it.
        for (int i = 0; i < ctx->participant_count; ++i) {
            const lan_participant& p = ctx->participants[i];
            if (p.id == ctx->own_id || p.departed || p.acknowledged_generation == ctx->start_generation) continue;
            if (length == 0) length = lan_encode_start(ctx);
            send_main(ctx, p.address, length);
        }
    }
}

// The host's silence is checked first, since there is no use in sending to a host that is gone. In
// relay mode the inputs message goes out on every tick and doubles as the keep-alive.
void member_tick(lan_context* ctx) {
    if (ctx->roster_count > 0 && ctx->now - ctx->roster[0].last_heard > silence_ticks) {
        // The role may have just changed to host, so this tick ends here and the next update runs
        // the work that fits.
        if (block_mode(ctx) && replace_host(ctx)) return;
        reset_idle(ctx, lan_text::host_gone);
        return;
    }
    if (relay_playing(ctx))
        send_inputs(ctx);
    else if (ctx->now % keep_alive_period == 0)
        send_main(ctx, ctx->host_address, lan_encode_join(ctx));
    if (ctx->state == lan_playing && block_mode(ctx))
        for (int i = 0; i < ctx->participant_count; ++i) {
            lan_participant& p = ctx->participants[i];
            if (p.id != ctx->own_id && !p.departed && ctx->now - p.last_heard > silence_ticks) p.departed = true;
        }
}

void search_tick(lan_context* ctx) {
    if ((ctx->now - ctx->search_start) % probe_period == 0) send_probe(ctx);
    for (int i = 0; i < ctx->room_count;) {
        if (ctx->now - ctx->room_seen[i] > silence_ticks) {
            --ctx->room_count;
            // The last room fills the gap, so the order of the list can change, and the index
            // stays to check the moved one.
            ctx->rooms[i] = ctx->rooms[ctx->room_count];
            ctx->room_seen[i] = ctx->room_seen[ctx->room_count];
        } else {
            ++i;
        }
    }
}

// The layout is fixed: tag in bytes 0 to 3, version at 4, game at 5, type at 6, then the sender's
// id and the room id. lan_dispatch reads the first six bytes by these positions before it starts
// its reader.
void write_header(lan_writer& w, const lan_context* ctx, uint8_t type) {
    w.bytes(ctx->settings.tag, 4);
    w.u8(lan_protocol_version);
    w.u8(ctx->settings.game);
    w.u8(type);
    w.u32(ctx->own_id);
    w.u32(ctx->room_id);
}

} // namespace

// Turns "bob_1" into "BOB 1" and fills the rest with zeros, so the output needs room for
// lan_name_length + 1 characters. A null name gives an empty one.
void lan_clean_name(const char* raw, int raw_length, char* out) {
    int n = 0;
    for (; raw && n < raw_length && n < lan_name_length && raw[n] != 0; ++n) {
        const char c = raw[n];
        if (c >= 'a' && c <= 'z')
            out[n] = char(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.')
            out[n] = c;
        else
            out[n] = ' ';
    }
    std::memset(out + n, 0, std::size_t(lan_name_length + 1 - n));
}

// Writes a fixed number of bytes whatever the name's length, without a closing zero when it is
// full; the fields after it depend on that width.
void lan_writer::name(const char* text) {
    int n = 0;
    for (; text && n < lan_name_length && text[n]; ++n) u8(uint8_t(text[n]));
    for (; n < lan_name_length; ++n) u8(0);
}

// A received name is put through the same cleaning as our own, so other characters in the message
// don't reach the roster.
void lan_reader::name(char* to) {
    char raw[lan_name_length];
    for (char& c : raw) c = char(u8());
    lan_clean_name(raw, lan_name_length, to);
}

int lan_encode_beacon(lan_context* ctx) {
    lan_writer w{ctx->out};
    write_header(w, ctx, lan_msg_beacon);
    w.name(ctx->name);
    int players = 0;
    for (int i = 0; i < ctx->roster_count; ++i) players += ctx->roster[i].players;
    w.u8(uint8_t(ctx->roster_count));
    w.u8(uint8_t(players));
    w.u8(relay_playing(ctx) ? 1 : 0);
    return w.length;
}

int lan_encode_join(lan_context* ctx) {
    lan_writer w{ctx->out};
    write_header(w, ctx, lan_msg_join);
    w.name(ctx->name);
    w.u8(uint8_t(ctx->local_players));
    w.u8(ctx->status);
    return w.length;
}

// Meant for the host, which is entry 0. Its address goes out as 0 and its status comes from the
// context, because the roster copy isn't kept up to date. A member both departed and silent has
// the flags 3.
int lan_encode_roster(lan_context* ctx) {
    lan_writer w{ctx->out};
    write_header(w, ctx, lan_msg_roster);
    w.u16(ctx->roster_generation);
    w.u8(uint8_t(ctx->roster_count));
    for (int i = 0; i < ctx->roster_count; ++i) {
        const lan_roster_entry& m = ctx->roster[i];
        const bool self = i == 0;
        w.u32(m.id);
        w.name(m.name);
        w.u8(uint8_t(m.players));
        const bool silent = !self && ctx->now - m.last_heard >= quiet_ticks;
        w.u8(uint8_t((m.departed ? 1 : 0) | (silent ? 2 : 0)));
        w.u32(self ? 0 : lan_address_ip(m.address));
        w.u16(self ? 0 : lan_address_port(m.address));
        w.u8(self ? ctx->status : m.status);
    }
    return w.length;
}

int lan_encode_leave(lan_context* ctx) {
    lan_writer w{ctx->out};
    write_header(w, ctx, lan_msg_leave);
    return w.length;
}

int lan_encode_refusal(lan_context* ctx, uint8_t reason) {
    lan_writer w{ctx->out};
    write_header(w, ctx, lan_msg_refusal);
    w.u8(reason);
    return w.length;
}

// First players aren't sent: the receiver adds up the counts in the same order and gets the same
// numbers. The order of this list is therefore part of the message.
int lan_encode_start(lan_context* ctx) {
    lan_writer w{ctx->out};
    write_header(w, ctx, lan_msg_start);
    w.u8(ctx->start_generation);
    if (block_mode(ctx)) {
        w.u8(uint8_t(ctx->participant_count));
        for (int i = 0; i < ctx->participant_count; ++i) {
            w.u32(ctx->participants[i].id);
            w.u8(uint8_t(ctx->participants[i].players));
        }
    } else {
        w.u8(uint8_t(ctx->roster_count));
        for (int i = 0; i < ctx->roster_count; ++i) {
            w.u32(ctx->roster[i].id);
            w.u8(uint8_t(ctx->roster[i].players));
        }
    }
    w.u16(ctx->start_length);
    w.bytes(ctx->start_data, ctx->start_length);
    return w.length;
}

int lan_encode_inputs(lan_context* ctx, uint32_t confirmed, uint32_t first_frame, int k, const uint8_t* inputs,
                      bool hash_flag, uint32_t hash_frame, uint64_t hash) {
    lan_writer w{ctx->out};
    write_header(w, ctx, lan_msg_inputs);
    w.u8(ctx->start_generation);
    w.u32(confirmed);
    w.u32(first_frame);
    w.u8(uint8_t(k));
    // For 3 frames, 2 local players and 2 input bytes this is 12 bytes. lan_encode_frames carries
    // four players whatever their number, so the same frames take 24 bytes there.
    w.bytes(inputs, k * ctx->local_players * input_bytes(ctx));
    w.u8(hash_flag ? 1 : 0);
    w.u32(hash_frame);
    w.u64(hash);
    return w.length;
}

int lan_encode_frames(lan_context* ctx, bool out_of_step, uint8_t waiting, uint32_t first_frame, int k,
                      const uint8_t* inputs) {
    lan_writer w{ctx->out};
    write_header(w, ctx, lan_msg_frames);
    w.u8(ctx->start_generation);
    w.u8(out_of_step ? 1 : 0);
    w.u8(waiting);
    w.u32(first_frame);
    w.u8(uint8_t(k));
    w.bytes(inputs, k * 4 * input_bytes(ctx));
    return w.length;
}

int lan_encode_block(lan_context* ctx, const uint8_t* data, int length) {
    lan_writer w{ctx->out};
    write_header(w, ctx, lan_msg_block);
    w.u8(ctx->start_generation);
    w.u8(ctx->status);
    w.u16(uint16_t(length));
    if (data) w.bytes(data, length);
    return w.length;
}

int lan_encode_probe(lan_context* ctx) {
    lan_writer w{ctx->out};
    write_header(w, ctx, lan_msg_probe);
    return w.length;
}

// Checks what every message has in common before its handler runs. Our own messages are dropped by
// id, since a broadcast can come back to its sender.
void lan_dispatch(lan_context* ctx, int kind, const uint8_t* data, int length, lan_address from) {
    if (!ctx || !data || length < lan_header_size) return;
    if (std::memcmp(data, ctx->settings.tag, 4) != 0 || data[4] != lan_protocol_version ||
        data[5] != ctx->settings.game)
        return;
    lan_reader r{data, length, 6};
    const uint8_t type = r.u8();
    const uint32_t sender = r.u32();
    const uint32_t room = r.u32();
    if (sender == ctx->own_id || type < lan_msg_beacon || type > lan_msg_probe) return;
    // Each type is tied to one socket: probes to the room socket, beacons to the discovery socket
    // and the rest to the main one.
    const int wanted = type == lan_msg_probe ? lan_room_socket : type == lan_msg_beacon ? lan_discovery_socket
                                                                                          : lan_main_socket;
    if (kind != wanted) return;
    // Only peers of this computer or a private network are listened to.
    if (!lan_udp_local(lan_address_ip(from))) return;
    if (type == lan_msg_beacon) {
        if (ctx->state == lan_searching) take_beacon(ctx, r, room, from);
    } else if (type == lan_msg_probe) {
        if (is_host(ctx)) take_probe(ctx, from);
    } else if (is_host(ctx)) {
        take_at_host(ctx, type, r, sender, room, from);
    } else {
        take_at_member(ctx, type, r, sender, room, from);
    }
}

// ---- the interface ----

lan_context* lan_open(const lan_settings& settings, const char* name, int local_players) {
    if (local_players < 1 || local_players > 4) return nullptr;
    if (settings.most_computers < 0 || settings.most_computers > lan_most_members) return nullptr;
    if (settings.mode != 0 && settings.mode != 1) return nullptr;
    if (settings.mode == 0 && (settings.input_bytes < 1 || settings.input_bytes > 4 || settings.frames_ahead < 1 ||
                               settings.frames_ahead > 8))
        return nullptr;
    lan_context* ctx = new (std::nothrow) lan_context{};
    if (!ctx) return nullptr;
    ctx->settings = settings;
    ctx->discovery_socket = lan_no_socket;
    ctx->room_socket = lan_no_socket;
    ctx->main_socket = lan_udp_open(0, false);
    if (ctx->main_socket == lan_no_socket) {
        delete ctx;
        return nullptr;
    }
    const uint32_t x = uint32_t(std::time(nullptr)) * 0x9E3779B1u ^ uint32_t(std::clock()) * 0x9E37u ^
                       (uint32_t(lan_udp_port(ctx->main_socket)) << 16);
    const uint32_t y = ++opened_contexts * 0x85EBCA77u;
    // Equal halves would cancel to 0, which can't be used because the host's id becomes the room
    // id and 0 there means unknown. The port and the counter keep contexts opened at the same
    // moment apart.
    ctx->own_id = x == y ? 1 : x ^ y;
    ctx->loss_state = ctx->own_id;
    lan_clean_name(name, lan_name_length, ctx->name);
    ctx->local_players = local_players;
    ctx->state = lan_idle;
    ctx->waiting = lan_no_waiting;
    return ctx;
}

void lan_close(lan_context* ctx) {
    if (!ctx) return;
    // Comes before the sockets are closed, because leaving still sends messages.
    lan_leave(ctx);
    close_socket(ctx->discovery_socket);
    close_socket(ctx->main_socket);
    delete ctx;
}

// Says goodbye according to the current role and then empties the room, which must come last as it
// clears the lists being walked. Messages go out three times because nothing will repeat them
// later.
void lan_leave(lan_context* ctx) {
    if (!ctx) return;
    if (is_host(ctx)) {
        const int length = lan_encode_leave(ctx);
        for (int pass = 0; pass < 3; ++pass)
            for (int i = 1; i < ctx->roster_count; ++i) send_main(ctx, ctx->roster[i].address, length);
    } else if (ctx->state == lan_joining || in_room_or_playing(ctx)) {
        const int length = lan_encode_leave(ctx);
        for (int pass = 0; pass < 3; ++pass) send_main(ctx, ctx->host_address, length);
    }
    if (ctx->state == lan_playing && block_mode(ctx)) {
        const int length = lan_encode_leave(ctx);
        for (int pass = 0; pass < 3; ++pass)
            for (int i = 0; i < ctx->participant_count; ++i) {
                const lan_participant& p = ctx->participants[i];
                if (p.id == ctx->own_id || p.departed || lan_address_ip(p.address) == 0) continue;
                // The host is skipped here: it was told above, or it is ourselves.
                if (ctx->roster_count > 0 && p.id == ctx->roster[0].id) continue;
                send_main(ctx, p.address, length);
            }
    }
    if (ctx->state == lan_searching) {
        close_socket(ctx->discovery_socket);
        ctx->room_count = 0;
    }
    empty_room(ctx);
}

// Can be called between updates to take messages early, since it doesn't advance the tick counter.
// The limit per socket keeps a flood of messages from holding up the caller.
void lan_poll(lan_context* ctx) {
    if (!ctx) return;
    lan_socket lan_context::*const sockets[] = {&lan_context::main_socket, &lan_context::discovery_socket,
                                                &lan_context::room_socket};
    for (int kind = 0; kind < 3; ++kind) {
        // Re-read the handle each time: a message can close the socket.
        for (int n = 0; n < lan_poll_limit && ctx->*sockets[kind] != lan_no_socket; ++n) {
            lan_address from = 0;
            const int length = lan_udp_receive(ctx->*sockets[kind], ctx->in, lan_datagram_limit, from);
            if (length <= 0) break;
            lan_dispatch(ctx, kind, ctx->in, length, from);
        }
    }
}

// One call is one tick. The role is tested after the messages are taken, because one of them can
// make us a member, start a game or send us back to idle.
void lan_update(lan_context* ctx) {
    if (!ctx) return;
    ++ctx->now;
    lan_poll(ctx);
    if (is_host(ctx))
        host_tick(ctx);
    else if (in_room_or_playing(ctx))
        member_tick(ctx);
    else if (ctx->state == lan_joining) {
        const uint32_t since = ctx->now - ctx->join_start;
        // The join is sent again at 10, 20 and so on up to 300 ticks, and the next tick gives up.
        if (since > join_give_up_ticks)
            reset_idle(ctx, lan_text::no_answer);
        else if (since % keep_alive_period == 0)
            send_main(ctx, ctx->host_address, lan_encode_join(ctx));
    } else if (ctx->state == lan_searching) {
        search_tick(ctx);
    }
}

bool lan_host(lan_context* ctx) {
    if (!ctx) return false;
    lan_leave(ctx);
    close_socket(ctx->discovery_socket);
    ctx->room_count = 0;
    // The room takes its host's id. It keeps that id when another member later becomes host, so
    // the remaining members still accept each other's messages.
    ctx->room_id = ctx->own_id;
    lan_roster_entry& self = ctx->roster[0];
    self = {};
    self.id = ctx->own_id;
    std::memcpy(self.name, ctx->name, sizeof self.name);
    self.players = ctx->local_players;
    self.last_heard = ctx->now;
    self.status = ctx->status;
    ctx->roster_count = 1;
    ++ctx->roster_generation;
    ctx->state = lan_in_room;
    open_room_socket(ctx);
    send_beacon(ctx);
    return true;
}

// If the discovery socket can't be opened, the context has already left its room and stays idle,
// with the reason kept for lan_problem.
void lan_search(lan_context* ctx) {
    if (!ctx) return;
    lan_leave(ctx);
    if (ctx->discovery_socket == lan_no_socket) ctx->discovery_socket = lan_udp_open(ctx->settings.base_port, true);
    if (ctx->discovery_socket == lan_no_socket) {
        ctx->problem = lan_text::no_network;
        return;
    }
    ctx->room_count = 0;
    ctx->state = lan_searching;
    ctx->search_start = ctx->now;
    send_probe(ctx);
}

// Pass null to get just the count. Otherwise the array must have room for as many as
// lan_most_rooms entries.
int lan_rooms(lan_context* ctx, lan_room* rooms) {
    if (!ctx || ctx->state != lan_searching) return 0;
    if (rooms) std::memcpy(rooms, ctx->rooms, sizeof(lan_room) * std::size_t(ctx->room_count));
    return ctx->room_count;
}

bool lan_join(lan_context* ctx, const lan_room& room) {
    if (!ctx) return false;
    const uint32_t ip = lan_address_ip(room.address);
    // Only a computer of this network can be a host (see send_to).
    if (ip == 0 || lan_address_port(room.address) == 0 || !lan_udp_local(ip)) return false;
    lan_leave(ctx);
    close_socket(ctx->discovery_socket);
    ctx->room_count = 0;
    ctx->room_id = room.id;
    ctx->host_address = room.address;
    ctx->roster_count = 0;
    ctx->join_start = ctx->now;
    ctx->state = lan_joining;
    send_main(ctx, ctx->host_address, lan_encode_join(ctx));
    return true;
}

// Describes a room known by address only. Its id is 0, which the host accepts in a join and the
// joining side replaces with the real one.
lan_room lan_room_at(lan_room& room, lan_address address) {
    room = {};
    room.address = address;
    return room;
}

int lan_members(lan_context* ctx, lan_member* members) {
    if (!ctx || !(ctx->state == lan_joining || in_room_or_playing(ctx))) return 0;
    const bool host = is_host(ctx);
    for (int i = 0; members && i < ctx->roster_count; ++i) {
        const lan_roster_entry& m = ctx->roster[i];
        lan_member& out = members[i];
        out = {};
        out.id = m.id;
        std::memcpy(out.name, m.name, sizeof out.name);
        out.players = m.players;
        out.first_player = m.first_player;
        out.departed = m.departed;
        out.self = m.id == ctx->own_id;
        out.status = out.self ? ctx->status : m.status;
        const bool heard = ctx->now - m.last_heard < quiet_ticks;
        // The host hears everyone itself, while a member hears for certain only the host. For the
        // others it relies on the silent mark in the host's roster.
        out.alive = out.self || ((host || i == 0) ? heard : !m.silent);
    }
    return ctx->roster_count;
}

bool lan_hosting(lan_context* ctx) { return ctx && is_host(ctx); }

int lan_role_of(lan_context* ctx) { return ctx ? ctx->state : 0; }

// Hands a problem out once: reading clears it, so a second call returns null until something new
// happens.
const char* lan_problem(lan_context* ctx) {
    if (!ctx) return lan_text::no_network;
    const char* text = ctx->problem;
    ctx->problem = nullptr;
    return text;
}

// Only the host can start. In mode 1 it may start again during a game, which also brings in
// computers that joined since; in mode 0 the room must not be playing.
bool lan_start(lan_context* ctx, const uint8_t* data, int length) {
    if (!ctx) return false;
    if (!(ctx->state == lan_in_room || (ctx->state == lan_playing && block_mode(ctx)))) return false;
    if (!is_host(ctx) || length < 0 || length > lan_most_start_data || (length > 0 && !data)) return false;
    // Raised before the lists are built, since they store acknowledgements relative to it. Blocks,
    // inputs and frames of the earlier game then no longer match and are dropped.
    ++ctx->start_generation;
    if (length > 0) std::memcpy(ctx->start_data, data, std::size_t(length));
    ctx->start_length = uint16_t(length);
    if (block_mode(ctx)) {
        uint32_t ids[lan_most_members];
        int32_t players[lan_most_members];
        for (int i = 0; i < ctx->roster_count; ++i) {
            ids[i] = ctx->roster[i].id;
            players[i] = ctx->roster[i].players;
        }
        make_participants(ctx, ids, players, ctx->roster_count);
    } else {
        start_relay(ctx);
    }
    const int start_length = lan_encode_start(ctx);
    for (int i = 1; i < ctx->roster_count; ++i) send_main(ctx, ctx->roster[i].address, start_length);
    send_beacon(ctx);
    return true;
}

// True once per start, for the caller to set up its game. The data buffer must be able to hold the
// start data, as many as lan_most_start_data bytes.
bool lan_game_started(lan_context* ctx, uint8_t* data, int* length, int* first_player) {
    if (!ctx || ctx->state != lan_playing || !ctx->game_started) return false;
    if (data) std::memcpy(data, ctx->start_data, ctx->start_length);
    if (length) *length = ctx->start_length;
    if (first_player) *first_player = ctx->first_player;
    ctx->game_started = false;
    return true;
}

void lan_set_status(lan_context* ctx, uint8_t status) {
    if (ctx) ctx->status = status;
}

void lan_hold_sweep(lan_context* ctx, bool hold) {
    if (ctx) ctx->sweep_held = hold;
}

uint16_t lan_port(lan_context* ctx) { return ctx ? lan_udp_port(ctx->main_socket) : 0; }

// Keeps a copy in our own entry too, so lan_block gives the caller its own data in the same way as
// that of others. Blocks aren't repeated here; a lost one is replaced by the next publish.
void lan_publish(lan_context* ctx, const uint8_t* data, int length) {
    if (!ctx || !block_mode(ctx) || ctx->state != lan_playing) return;
    if (length < 0 || length > lan_most_block || (length > 0 && !data)) return;
    const int own = find_participant(ctx, ctx->own_id);
    if (own < 0) return;
    lan_participant& self = ctx->participants[own];
    if (length > 0) std::memcpy(self.block, data, std::size_t(length));
    self.block_length = uint16_t(length);
    self.status = ctx->status;
    const int message = lan_encode_block(ctx, data, length);
    for (int i = 0; i < ctx->participant_count; ++i) {
        const lan_participant& p = ctx->participants[i];
        if (i != own && !p.departed) send_main(ctx, p.address, message);
    }
}

// Returns the last block received, which may be the same as on the call before. The index is the
// position in lan_game_members, and the data stays readable after the participant departs.
int lan_block(lan_context* ctx, int index, uint8_t* data) {
    if (!ctx || !block_mode(ctx) || ctx->state != lan_playing || index < 0 || index >= ctx->participant_count)
        return 0;
    const lan_participant& p = ctx->participants[index];
    if (data) std::memcpy(data, p.block, p.block_length);
    return p.block_length;
}

int lan_game_members(lan_context* ctx, lan_member* members) {
    if (!ctx || !block_mode(ctx) || ctx->state != lan_playing) return 0;
    for (int i = 0; members && i < ctx->participant_count; ++i) {
        const lan_participant& p = ctx->participants[i];
        lan_member& out = members[i];
        out = {};
        out.id = p.id;
        std::memcpy(out.name, p.name, sizeof out.name);
        out.players = p.players;
        out.first_player = p.first_player;
        out.self = p.id == ctx->own_id;
        out.alive = out.self || ctx->now - p.last_heard < quiet_ticks;
        out.departed = p.departed;
        out.status = out.self ? ctx->status : p.status;
    }
    return ctx->participant_count;
}

bool lan_waiting(lan_context* ctx, char* name) {
    if (!ctx || ctx->state != lan_playing) return false;
    if (!block_mode(ctx)) {
        // Nothing is waited for while a confirmed frame is still to be played: with confirmed at 8
        // and consumed at 7 the difference is 0 and the answer is false. An index past the roster
        // means that nobody is named.
        if (ctx->confirmed - ctx->consumed - 1 < 0x7FFF'FFFFu || ctx->waiting >= ctx->roster_count) return false;
        if (name) std::memcpy(name, ctx->roster[ctx->waiting].name, lan_name_length + 1);
        return true;
    }
    for (int i = 0; i < ctx->participant_count; ++i) {
        const lan_participant& p = ctx->participants[i];
        if (p.id == ctx->own_id || p.departed || ctx->now - p.last_heard < quiet_ticks) continue;
        if (name) std::memcpy(name, p.name, lan_name_length + 1);
        return true;
    }
    return false;
}

// Takes the local players' inputs for the next frame not given yet. The host puts them straight
// into the shared frame, while a member sends them at once instead of leaving them to the next
// tick.
void lan_give_inputs(lan_context* ctx, const uint8_t* inputs) {
    if (!ctx || !relay_playing(ctx) || !inputs) return;
    const uint32_t d = uint32_t(ctx->settings.frames_ahead);
    // Holds the caller to its delay: with frames_ahead at 2 and nothing consumed, the input for
    // frame 2 is taken and then no more until a frame is consumed. Refused inputs are dropped.
    if (ctx->given - ctx->consumed > d) return;
    const int b = input_bytes(ctx);
    lan_relay_slot& s = hold_frame(ctx->local_ring, ctx->given);
    for (int k = 0; k < ctx->local_players && k < lan_most_members; ++k)
        std::memcpy(s.inputs[k], inputs + k * b, std::size_t(b));
    s.complete = true;
    if (is_host(ctx)) {
        store_member_inputs(ctx, ctx->roster[0], ctx->given, inputs);
        ++ctx->given;
        assemble_frames(ctx);
    } else {
        ++ctx->given;
        send_inputs(ctx);
    }
}

// Hands out confirmed frames in order, and false means that the game has to wait. The output gets
// input_bytes for each player in turn, including those not in use.
bool lan_next_frame(lan_context* ctx, uint8_t* out) {
    if (!ctx || !relay_playing(ctx) || ctx->consumed == ctx->confirmed) return false;
    if (ctx->confirmed - ctx->consumed >= 0x8000'0000u) return false;
    const lan_relay_slot& s = ctx->frame_ring[ctx->consumed % lan_ring_size];
    if (!holds(s, ctx->consumed) || !s.complete) return false;
    const int b = input_bytes(ctx);
    if (out)
        for (int p = 0; p < lan_most_members; ++p) std::memcpy(out + p * b, s.inputs[p], std::size_t(b));
    ++ctx->consumed;
    return true;
}

// To be called with a hash of the game's state after a frame. A member keeps only its newest one
// and sends it with each inputs message until the next replaces it, so a lost message doesn't lose
// the check.
void lan_frame_hash(lan_context* ctx, uint32_t frame, uint64_t hash) {
    if (!ctx || !relay_playing(ctx)) return;
    if (is_host(ctx)) {
        ctx->hash_ring[frame % lan_ring_size] = {frame, hash, true};
        for (int i = 1; i < ctx->roster_count; ++i) compare_hash(ctx, ctx->roster[i]);
    } else {
        ctx->pending_hash_flag = true;
        ctx->pending_hash_frame = frame;
        ctx->pending_hash = hash;
    }
}

// The number of the next frame to be taken, so it is 0 after a start and 1 once lan_next_frame has
// succeeded.
uint32_t lan_frame_number(lan_context* ctx) { return ctx ? ctx->consumed : 0; }
