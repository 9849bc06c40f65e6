// Render-scene storage: chunks, the chunk table, packets, RAM packets and pages.
#include "blend/scene_storage.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "common/log.h"

// Computes the checksum piece by piece, feeding each result into the next call, which gives the
// same value as one pass over the whole. A 3 GiB stream takes three rounds of 1 GiB; an empty one
// returns zlib's starting value.
uint32_t scene_crc32(const uint8_t* data, std::size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes 32-bit lengths; chunks and pages are far smaller, but a
    // whole stream may not be.
    while (size) {
        const uInt part = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = crc32(crc, data, part);
        data += part;
        size -= part;
    }
    return static_cast<uint32_t>(crc);
}

// ---- The chunk table ----

namespace {
// A chunk index splits into three parts: the table above bit 18, one of 1024 entry blocks, and one
// of 256 entries. Index 300000 gives table 1, block 147 and entry 224, as 262144 + 147 * 256 + 224
// = 300000.
uint32_t table_part(uint32_t index) { return index >> 18; }
uint32_t block_part(uint32_t index) { return (index >> 8) & 0x3FF; }
uint32_t entry_part(uint32_t index) { return index & 0xFF; }
} // namespace

// Takes no lock itself; the callers here hold the mutex. Null means that the index is out of range
// or its block doesn't exist. An entry that was released while its block lives on is still
// returned, with an empty chunk, so callers check that as well.
scene_chunk_table::table_entry* scene_chunk_table::entry(uint32_t index) const {
    if (index > last_chunk_index) return nullptr;
    const auto& table = blocks[table_part(index)];
    if (!table) return nullptr;
    const auto& block = table->blocks[block_part(index)];
    if (!block) return nullptr;
    return &block->entries[entry_part(index)];
}

// Adds one reference to the chunk and appends its index, even if the packet already has it: a
// chunk used twice in a packet is listed and counted twice, and release walks the same list to
// undo both. `bytes` grows by the table memory this call had to allocate.
std::string scene_chunk_table::enter(const std::shared_ptr<scene_chunk>& chunk, std::vector<uint32_t>& indices,
                                     uint64_t& bytes) {
    std::lock_guard lock(mutex);
    if (chunk->index == no_chunk_index) {
        if (next_index > last_chunk_index) return "replay scene chunk index limit reached";
        // Indices are handed out in rising order and not reused after a release, so an old index
        // can't come to mean another chunk.
        const uint32_t index = next_index;
        auto& table = blocks[table_part(index)];
        if (!table) {
            table = std::make_unique<table_block>();
            bytes += table_block_bytes;  // with its first entry block
        }
        auto& block = table->blocks[block_part(index)];
        if (!block) {
            block = std::make_unique<entry_block>();
            // The first entry block of a table is already part of table_block_bytes, so a block is
            // charged separately only when the table has another live one.
            if (table->live) bytes += entry_block_bytes;
            ++table->live;
        }
        block->entries[entry_part(index)] = {chunk, 1};
        ++block->live;
        ++next_index;
        chunk->index = index;
        indices.push_back(index);
        return {};
    }
    table_entry* found = entry(chunk->index);
    // The chunk's index has to lead back to that same chunk, which fails if it was entered in
    // another storage's table. The count is also refused at its maximum, where one more reference
    // would wrap it to zero.
    if (!found || found->chunk != chunk || found->count == 0xFFFFFFFF)
        return "replay scene chunk reference is invalid";
    ++found->count;
    indices.push_back(chunk->index);
    return {};
}

std::shared_ptr<scene_chunk> scene_chunk_table::find(uint32_t index) const {
    std::lock_guard lock(mutex);
    const table_entry* found = entry(index);
    return found ? found->chunk : nullptr;
}

// Gives up one reference for each index listed. The lock is taken anew for each index, so other
// threads can get at the table during a long release.
void scene_chunk_table::release(const std::vector<uint32_t>& indices) {
    for (const uint32_t index : indices) {
        // The chunk dies after the lock is let go, should this reference
        // have been its last owner.
        std::shared_ptr<scene_chunk> dropped;
        std::unique_ptr<entry_block> dropped_block;
        std::unique_ptr<table_block> dropped_table;
        bool valid = false;
        {
            std::lock_guard lock(mutex);
            table_entry* e = entry(index);
            if (e && e->chunk && e->count) {
                valid = true;
                if (--e->count == 0) {
                    // The chunk may live on in a cache after its last table reference. With its
                    // index reset, a later enter gives it a fresh entry instead of pointing at
                    // this emptied one.
                    e->chunk->index = no_chunk_index;
                    dropped = std::move(e->chunk);
                    auto& table = blocks[table_part(index)];
                    auto& block = table->blocks[block_part(index)];
                    // Blocks count their live entries and tables their live blocks, so memory goes
                    // back as soon as a range of indices is empty. Like the chunk, the blocks are
                    // moved out and destroyed after the lock is released.
                    if (--block->live == 0) {
                        dropped_block = std::move(block);
                        if (--table->live == 0) dropped_table = std::move(table);
                    }
                }
            }
        }
        if (!valid) m1::log_line("replay scene chunk reference release is invalid\n");
    }
}

uint32_t scene_chunk_table::count(uint32_t index) const {
    std::lock_guard lock(mutex);
    const table_entry* found = entry(index);
    return found && found->chunk ? found->count : 0;
}

uint32_t scene_chunk_table::next() const {
    std::lock_guard lock(mutex);
    return next_index;
}

int32_t scene_chunk_table::live_table_blocks() const {
    std::lock_guard lock(mutex);
    return static_cast<int32_t>(
        std::count_if(blocks.begin(), blocks.end(), [](const auto& b) { return b != nullptr; }));
}

void scene_chunk_table::set_next(uint32_t index) {
    std::lock_guard lock(mutex);
    // The counter can be raised but not lowered; going back would hand out indices that are
    // already taken.
    next_index = std::max(next_index, index);
}

// ---- Packets ----

scene_packet::scene_packet(scene_packet&& other) noexcept
    : raw_size(other.raw_size), table(std::move(other.table)), indices(std::move(other.indices)) {
    other.indices.clear();
}

scene_packet& scene_packet::operator=(scene_packet&& other) noexcept {
    if (this != &other) {
        // The references held so far are returned first, as overwriting the indices would leave
        // them counted for good. The other packet's table pointer is moved out, so its destructor
        // releases nothing.
        release_packet(*this);
        raw_size = other.raw_size;
        table = std::move(other.table);
        indices = std::move(other.indices);
        other.indices.clear();
    }
    return *this;
}

scene_packet::~scene_packet() { release_packet(*this); }

// Can be called again without harm: the table pointer is cleared at the end, so a second call,
// such as the one from the destructor, finds nothing to release.
void release_packet(scene_packet& packet) {
    if (packet.table) packet.table->release(packet.indices);
    packet.indices = {};
    packet.table.reset();
}

// ---- Chunks ----

bool compress_block(const uint8_t* source, std::size_t length, std::vector<uint8_t>& out) {
    // One deflate state a thread, reset for every block: making one anew
    // (what compress2 does) maps and zeroes a quarter megabyte each time,
    // and a frame's capture compresses many blocks. The bytes are the same:
    // level 1, zlib's wrapper, one Z_FINISH.
    struct deflater {
        z_stream z{};
        bool ready = false;
        ~deflater() {
            if (ready) deflateEnd(&z);
        }
    };
    thread_local deflater d;
    if (!d.ready) {
        if (deflateInit(&d.z, 1) != Z_OK) return false;
        d.ready = true;
    } else if (deflateReset(&d.z) != Z_OK) {
        return false;
    }
    // Room for the worst case, taken from the deflate state itself, so that a single Z_FINISH can
    // complete. Anything but Z_STREAM_END is a failure; on success the buffer is cut to the bytes
    // produced.
    const uLong bound = deflateBound(&d.z, static_cast<uLong>(length));
    out.resize(bound);
    d.z.next_in = const_cast<Bytef*>(source);
    d.z.avail_in = static_cast<uInt>(length);
    d.z.next_out = out.data();
    d.z.avail_out = static_cast<uInt>(bound);
    if (deflate(&d.z, Z_FINISH) != Z_STREAM_END) return false;
    out.resize(d.z.total_out);
    return true;
}

namespace {

// The first live chunk under `key` that `accept` takes; dead entries met on
// the way are dropped, so the indexes don't grow with every chunk ever made.
template <class Accept>
std::shared_ptr<scene_chunk> find_chunk(std::unordered_multimap<uint32_t, std::weak_ptr<scene_chunk>>& index,
                                        uint32_t key, Accept accept) {
    // Several chunks can share a checksum, so the key narrows the search and `accept` decides.
    // erase returns the next entry, which keeps the walk going while dead ones are removed.
    auto [it, end] = index.equal_range(key);
    while (it != end) {
        auto chunk = it->second.lock();
        if (!chunk) {
            it = index.erase(it);
            continue;
        }
        if (accept(*chunk)) return chunk;
        ++it;
    }
    return nullptr;
}

bool inflate_exact(const std::vector<uint8_t>& bytes, uint8_t* out, std::size_t length) {
    uLongf produced = static_cast<uLongf>(length);
    // The output must fill `length` exactly; shorter data fails as surely as damaged data.
    return uncompress(out, &produced, bytes.data(), static_cast<uLong>(bytes.size())) == Z_OK && produced == length;
}

} // namespace

// Returns the existing chunk when one has the same raw size and the same compressed bytes, and
// otherwise makes and indexes one. Comparing compressed bytes works because equal input goes
// through the same compressor settings. `bytes` grows only when a chunk is made.
std::shared_ptr<scene_chunk> intern_chunk(uint64_t raw_size, const std::vector<uint8_t>& compressed,
                                          scene_storage& storage, uint64_t& bytes) {
    const uint32_t key = storage.checksum(compressed.data(), compressed.size());
    if (auto found = find_chunk(storage.chunk_index, key, [&](const scene_chunk& c) {
            return !c.base && c.raw_size == raw_size && c.bytes == compressed;
        }))
        return found;
    auto chunk = std::make_shared<scene_chunk>();
    chunk->raw_size = raw_size;
    chunk->bytes.assign(compressed.begin(), compressed.end());
    storage.chunk_index.emplace(key, chunk);
    bytes += chunk->bytes.capacity() + 128;
    return chunk;
}

// A plain chunk inflates straight into `out`. One with a base inflates the base there and its own
// bytes into a scratch buffer, then XORs the two. On failure `out` may hold partial data.
bool expand_chunk(const scene_chunk& chunk, uint8_t* out, std::size_t length) {
    if (length != chunk.raw_size) return false;
    if (!chunk.base) return inflate_exact(chunk.bytes, out, length);
    // Deltas are one level deep: the base has to be plain and of the same length. The length limit
    // protects the fixed scratch array, and applies to chunks with a base only.
    if (chunk.base->base || length > scene_chunk_size || chunk.base->raw_size != length) return false;
    if (!inflate_exact(chunk.base->bytes, out, length)) return false;
    std::array<uint8_t, scene_chunk_size> scratch;
    if (!inflate_exact(chunk.bytes, scratch.data(), length)) return false;
    for (std::size_t i = 0; i < length; ++i) out[i] ^= scratch[i];
    return true;
}

std::string load_packet(const scene_packet& packet, std::vector<uint8_t>& out) {
    out.clear();
    // A packet without a table is valid just when it is entirely empty.
    if (!packet.table)
        return packet.indices.empty() && packet.raw_size == 0 ? "" : "replay scene chunk reference is invalid";
    // raw_size comes from the scene; the chunks must fill it, so it cannot
    // be larger than the indices can hold (checked before sizing anything).
    if (packet.raw_size > uint64_t{scene_chunk_size} * packet.indices.size())
        return "replay scene packet is incomplete";
    out.resize(static_cast<std::size_t>(packet.raw_size));
    std::size_t at = 0;
    for (const uint32_t index : packet.indices) {
        const auto chunk = packet.table->find(index);
        if (!chunk) return "replay scene chunk reference is invalid";
        // An empty chunk would make no progress, and one larger than the space left would write
        // past the end. `at` doesn't exceed out.size(), so the subtraction can't wrap.
        if (chunk->raw_size < 1 || chunk->raw_size > scene_chunk_size || chunk->raw_size > out.size() - at ||
            !expand_chunk(*chunk, out.data() + at, static_cast<std::size_t>(chunk->raw_size)))
            return "replay scene decompression failed";
        at += static_cast<std::size_t>(chunk->raw_size);
    }
    if (at != out.size()) return "replay scene packet is incomplete";
    return {};
}

// ---- Storing packets ----

bool raw_lookup_section(const char* name) {
    static constexpr std::array<std::string_view, 4> names{"list-geometry", "logic-geometry", "list-replay-cameras",
                                                           "logic-replay-cameras"};
    // The array holds string_views, so the name is compared by its characters and not by its
    // address.
    return std::find(names.begin(), names.end(), name) != names.end();
}

namespace {

struct packet_writer {
    scene_storage& storage;
    std::vector<uint8_t> plain, delta, scratch, expanded;

    // A chunk of a raw-lookup section: found again by content, else stored
    // plain or, against the position's base, as a delta.
    std::string raw_chunk(const uint8_t* raw, std::size_t length, delta_base* base, uint64_t& bytes,
                          std::shared_ptr<scene_chunk>& chosen) {
        // The key is taken over the raw bytes, not the compressed ones, so content stored earlier
        // as a delta is found again as well as content stored plain.
        const uint32_t key = storage.checksum(raw, length);
        bool undecodable = false;
        chosen = find_chunk(storage.raw_chunk_index, key, [&](const scene_chunk& c) {
            if (c.raw_size != length) return false;
            expanded.resize(length);
            if (!expand_chunk(c, expanded.data(), length)) {
                undecodable = true;
                return false;
            }
            return std::memcmp(expanded.data(), raw, length) == 0;
        });
        if (chosen) return {};
        // A candidate that can't be expanded is an error only if no other one matched, since the
        // search goes on past it.
        if (undecodable) return "replay scene compression failed";
        if (!compress_block(raw, length, plain)) return "replay scene compression failed";
        bool have_delta = false;
        // A delta needs a base of the same length that hasn't yet served scene_delta_limit deltas.
        // `chain` counts deltas made against one base; they don't build on one another. At the
        // limit the chunk is stored plain and becomes the new base.
        if (base && base->chunk && base->raw.size() == length &&
            base->chain < static_cast<int32_t>(scene_delta_limit)) {
            scratch.resize(length);
            for (std::size_t i = 0; i < length; ++i) scratch[i] = raw[i] ^ base->raw[i];
            if (!compress_block(scratch.data(), length, delta)) return "replay scene compression failed";
            // The delta has to be strictly smaller: at 300 bytes each the plain form wins, which
            // needs no base to expand and renews the base.
            have_delta = delta.size() < plain.size();
        }
        if (have_delta) {
            chosen = std::make_shared<scene_chunk>();
            chosen->raw_size = length;
            chosen->bytes.assign(delta.begin(), delta.end());
            // The chunk owns its base, so the base outlives its place in delta_bases for as long
            // as some delta needs it.
            chosen->base = base->chunk;
            bytes += chosen->bytes.size() + 72;
            ++base->chain;
        } else {
            chosen = intern_chunk(length, plain, storage, bytes);
            if (base) {
                base->chunk = chosen;
                base->raw.assign(raw, raw + length);
                base->chain = 0;
            }
        }
        // Also entered when intern_chunk returned an existing chunk, since that one may be known
        // by its compressed bytes but not yet by its raw ones.
        storage.raw_chunk_index.emplace(key, chosen);
        bytes += 56;
        return {};
    }
};

} // namespace

// Cuts the stream into chunks section by section, stores or finds each chunk and lists its index
// in the packet. Expects a packet without references, because the old index list is overwritten
// and not released.
std::string store_packet(const scene_stream& stream, scene_packet& packet, scene_storage& storage,
                         bool use_delta_bases, const std::string& prefix, scene_tally& tally) {
    packet.raw_size = stream.bytes.size();
    // Set before the first chunk is entered, so that if a later one fails, the packet's destructor
    // can return the references taken so far.
    packet.table = storage.table;
    packet.indices = {};
    if (use_delta_bases && storage.delta_bases.size() < stream.sections.size())
        storage.delta_bases.resize(stream.sections.size());
    packet_writer w{storage, {}, {}, {}, {}};
    const uint8_t* data = stream.bytes.data();
    for (std::size_t s = 0; s < stream.sections.size(); ++s) {
        const auto [start, name] = stream.sections[s];
        const uint64_t end = s + 1 < stream.sections.size() ? stream.sections[s + 1].first : stream.bytes.size();
        const bool raw = raw_lookup_section(name);
        uint64_t bytes = 0;
        std::size_t position = 0;
        // Chunks are counted from the section's start and don't cross its end: a section of two
        // and a half chunks gives positions 0, 1 and 2, the last half full, and the next section
        // begins at 0 again. An empty section gives none.
        for (uint64_t at = start; at < end; at += scene_chunk_size, ++position) {
            const std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(scene_chunk_size, end - at));
            std::shared_ptr<scene_chunk> chunk;
            if (raw) {
                delta_base* base = nullptr;
                if (use_delta_bases) {
                    // Section number and position together name a slot, so the bytes are compared
                    // with what stood at the same place in the last capture.
                    auto& slots = storage.delta_bases[s];
                    if (slots.size() <= position) slots.resize(position + 1);
                    base = &slots[position];
                }
                if (auto message = w.raw_chunk(data + at, length, base, bytes, chunk); !message.empty())
                    return message;
            } else if (use_delta_bases) {
                // The chunk last made at this position, when the bytes are
                // the same again: what compressing and interning would find,
                // without the compression.
                auto& slots = storage.delta_bases[s];
                if (slots.size() <= position) slots.resize(position + 1);
                delta_base& last = slots[position];
                if (last.chunk && last.raw.size() == length && std::memcmp(last.raw.data(), data + at, length) == 0) {
                    chunk = last.chunk;
                } else {
                    if (!compress_block(data + at, length, w.plain)) return "replay scene compression failed";
                    chunk = intern_chunk(length, w.plain, storage, bytes);
                    // Chunk and raw bytes are replaced together; the comparison above trusts that
                    // they describe the same content.
                    last.chunk = chunk;
                    last.raw.assign(data + at, data + at + length);
                }
            } else {
                if (!compress_block(data + at, length, w.plain)) return "replay scene compression failed";
                chunk = intern_chunk(length, w.plain, storage, bytes);
            }
            if (auto message = storage.table->enter(chunk, packet.indices, bytes); !message.empty()) return message;
        }
        tally.add(prefix, name, bytes);
    }
    tally.add(prefix, "references", packet.indices.capacity() * sizeof(uint32_t));
    return {};
}

std::shared_ptr<const ram_packet> store_ram(const std::vector<uint8_t>& ram, int which, scene_storage& storage,
                                            const std::string& name, scene_tally& tally) {
    ram_cache& s = storage.ram_caches[which];
    auto last = s.packet.lock();
    // An unchanged RAM shares the whole packet and adds nothing to the tally. That needs a scene
    // that still holds the packet, as the cache refers to it weakly.
    if (last && s.copy == ram) return last;
    const std::size_t n = ram.size();
    const std::size_t page_count = (n + scene_page_size - 1) / scene_page_size;
    auto packet = std::make_shared<ram_packet>();
    packet->size = n;
    packet->pages.resize(page_count);
    uint64_t bytes = packet->pages.capacity() * sizeof(packet->pages[0]) + 48;
    s.bases.resize(n);
    s.slots.resize(page_count);
    // Pages can be shared one by one if the last packet is alive and the sizes agree. Otherwise
    // the pages are compressed afresh, though the bases may still serve for deltas.
    const bool comparable = last && s.copy.size() == n && last->pages.size() == page_count;
    std::vector<uint8_t> plain, delta, scratch;
    for (std::size_t p = 0; p < page_count; ++p) {
        const std::size_t at = p * scene_page_size;
        const std::size_t length = std::min(scene_page_size, n - at);
        if (comparable && std::memcmp(ram.data() + at, s.copy.data() + at, length) == 0) {
            packet->pages[p] = last->pages[p];
            continue;
        }
        if (!compress_block(ram.data() + at, length, plain)) return nullptr;
        auto& slot = s.slots[p];
        bool have_delta = false;
        // As in raw_chunk, a base serves a limited number of deltas. Beyond it no delta is tried,
        // the plain form is taken and the base starts over.
        if (slot.chunk && slot.chain < scene_delta_limit) {
            scratch.resize(length);
            for (std::size_t i = 0; i < length; ++i) scratch[i] = ram[at + i] ^ s.bases[at + i];
            if (!compress_block(scratch.data(), length, delta)) return nullptr;
            have_delta = true;
        }
        auto page = std::make_shared<ram_page>();
        bytes += 48;
        if (!have_delta || plain.size() <= delta.size()) {
            page->chunk = intern_chunk(length, plain, storage, bytes);
            // The slot's chunk and the bytes in `bases` change together. If they came apart, later
            // XORs would be taken against bytes other than those the loader expands.
            slot = {page->chunk, 0};
            std::memcpy(s.bases.data() + at, ram.data() + at, length);
        } else {
            // The page names the base chunk and the delta side by side, and load_ram expands and
            // XORs the two. The delta chunk itself has no base, so it can be interned like a plain
            // one.
            page->chunk = slot.chunk;
            page->delta = intern_chunk(length, delta, storage, bytes);
            ++slot.chain;
        }
        packet->pages[p] = std::move(page);
    }
    // The packet and the copy of its bytes are updated together and last, so a compression failure
    // leaves the pair from the last good call.
    s.packet = packet;
    s.copy.assign(ram.begin(), ram.end());
    tally.add(name, bytes);
    return packet;
}

// Returns `previous` itself when no page changed, so equal memories share one vector and not just
// their pages. A null `written` means that no notes can be relied on and each page is compared.
page_vector store_pages(const uint8_t* memory, std::size_t length, const page_vector& previous,
                        const uint8_t* written, scene_storage& storage, const std::string& name,
                        scene_tally& tally) {
    if (length < scene_page_size) return previous;
    const std::size_t count = length / scene_page_size;
    const bool comparable = previous && previous->size() == count;
    std::shared_ptr<std::vector<std::shared_ptr<const scene_page>>> made;
    uint64_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t* page = memory + i * scene_page_size;
        // A page without a write note is shared without reading it. One that was noted is still
        // compared, since a write may have put back the same value.
        if (comparable && (*previous)[i] &&
            ((written && !written[i]) || std::memcmp((*previous)[i]->data(), page, scene_page_size) == 0))
            continue;
        if (!made) {
            // The copy is made at the first changed page and starts with all the old page
            // pointers, so the pages passed over need no further work. Without a comparable vector
            // the entries start empty and the loop fills them all.
            made = comparable ? std::make_shared<std::vector<std::shared_ptr<const scene_page>>>(*previous)
                              : std::make_shared<std::vector<std::shared_ptr<const scene_page>>>(count);
            bytes += made->capacity() * sizeof((*made)[0]) + 24;
        }
        const uint32_t key = storage.checksum(page, scene_page_size);
        std::shared_ptr<const scene_page> found;
        auto [it, end] = storage.page_index.equal_range(key);
        while (it != end) {
            auto candidate = it->second.lock();
            if (!candidate) {
                it = storage.page_index.erase(it);
                continue;
            }
            // The checksum only picks candidates; the bytes decide. A page that returns to content
            // some living scene still holds is thus shared again.
            if (std::memcmp(candidate->data(), page, scene_page_size) == 0) {
                found = std::move(candidate);
                break;
            }
            ++it;
        }
        if (!found) {
            auto fresh = std::make_shared<scene_page>();
            std::memcpy(fresh->data(), page, scene_page_size);
            storage.page_index.emplace(key, fresh);
            bytes += 4168;
            found = std::move(fresh);
        }
        (*made)[i] = std::move(found);
    }
    if (bytes) tally.add(name, bytes);
    return made ? page_vector(std::move(made)) : previous;
}

// Sums capacities and not sizes, as a stream that was cleared for reuse keeps its allocation. The
// caller compares the sum with what it has already charged.
uint64_t scene_storage::raw_copy_bytes() const {
    uint64_t sum = 0;
    for (const auto& r : ram_caches) sum += r.copy.capacity() + r.bases.capacity();
    for (const auto& section : delta_bases)
        for (const auto& slot : section) sum += slot.raw.capacity();
    for (const auto& c : stream_caches) sum += c.bytes.capacity();
    for (const auto& s : streams) sum += s.bytes.capacity() + s.sections.capacity() * sizeof(s.sections[0]);
    return sum;
}
