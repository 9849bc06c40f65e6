#pragma once
// The storage behind render scenes. Consecutive scenes of a recording are
// mostly identical, so nothing is stored twice: memories are kept as shared
// 4096-byte pages, RAM as pages of compressed chunks with XOR deltas, and
// serialised state as packets of compressed chunks of at most 16 KiB that
// later scenes share by content. A packet refers to its chunks by index in
// the storage's chunk table, which counts the references.
//
// Threads: capture (the emulation thread) alone touches a storage's indexes
// and caches. Scenes, and with them their packets, may be dropped on any
// thread, so the chunk table is guarded by its one mutex, taken once per
// index and never held while a chunk is compressed or expanded.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "blend/scene_stream.h"

inline constexpr uint32_t no_chunk_index = 0xFFFFFFFF;
inline constexpr uint32_t last_chunk_index = 0x0FFFFFFF;  // 1024 x 1024 x 256 entries
inline constexpr std::size_t scene_chunk_size = 16384;
inline constexpr std::size_t scene_page_size = 4096;
// The most deltas made against one base, so that decoding never follows
// more than one level and a base is refreshed now and then.
inline constexpr uint32_t scene_delta_limit = 32;

// One compressed block of 1 to 16384 raw bytes; immutable once made, but for
// `index`, which only the chunk table changes, under its mutex.
struct scene_chunk {
    uint64_t raw_size = 0;
    std::vector<uint8_t> bytes;  // zlib stream, exactly sized
    // Empty for a plain chunk. Else this chunk's bytes are the XOR of its raw
    // content with the base's, and the base is always a plain chunk.
    std::shared_ptr<scene_chunk> base;
    uint32_t index = no_chunk_index;
};

class scene_chunk_table;

// A serialised stream held as references into a chunk table. The last owner
// letting go releases the references (release_packet), so a packet is moved,
// never copied.
struct scene_packet {
    uint64_t raw_size = 0;
    std::shared_ptr<scene_chunk_table> table;
    std::vector<uint32_t> indices;  // in stream order; their raw sizes add up to raw_size

    scene_packet() = default;
    scene_packet(const scene_packet&) = delete;
    scene_packet& operator=(const scene_packet&) = delete;
    scene_packet(scene_packet&& other) noexcept;
    scene_packet& operator=(scene_packet&& other) noexcept;
    ~scene_packet();
};

// A RAM page: `chunk` expanded, XORed with `delta` expanded when there is one.
struct ram_page {
    std::shared_ptr<scene_chunk> chunk;
    std::shared_ptr<scene_chunk> delta;
};

struct ram_packet {
    uint64_t size = 0;
    std::vector<std::shared_ptr<const ram_page>> pages;  // the last one shorter when size is not a multiple
};

using scene_page = std::array<uint8_t, scene_page_size>;
using page_vector = std::shared_ptr<const std::vector<std::shared_ptr<const scene_page>>>;

// The chunk table: a fixed three-level radix table, so an index lookup is
// three array steps under a short lock. Index bits 27-18 select the table
// block, 17-8 the entry block, 7-0 the entry. Indices are never reused.
class scene_chunk_table {
public:
    struct table_entry {
        std::shared_ptr<scene_chunk> chunk;
        uint32_t count = 0;  // references held by packets
    };
    struct entry_block {
        std::array<table_entry, 256> entries;
        int32_t live = 0;  // entries holding a chunk
    };
    struct table_block {
        std::array<std::unique_ptr<entry_block>, 1024> blocks;
        int32_t live = 0;  // entry blocks present
    };

    // What a new table block (with its first entry block) and a new entry
    // block add to a capture's byte count.
    static constexpr uint64_t table_block_bytes = 14384;
    static constexpr uint64_t entry_block_bytes = 6168;

    // Adds a reference to `chunk` (numbering it when it has no index yet)
    // and appends its index to `indices`; `bytes` grows by the blocks made.
    // Returns "" or the capture's message.
    std::string enter(const std::shared_ptr<scene_chunk>& chunk, std::vector<uint32_t>& indices, uint64_t& bytes);
    // The chunk at `index`, or null.
    std::shared_ptr<scene_chunk> find(uint32_t index) const;
    // Drops one reference per index; an index naming no live entry is
    // logged and skipped.
    void release(const std::vector<uint32_t>& indices);

    // For tests and the recorder's figures.
    uint32_t count(uint32_t index) const;
    uint32_t next() const;
    int32_t live_table_blocks() const;
    // Makes the next index handed out `index` (tests of the index limit).
    void set_next(uint32_t index);

private:
    mutable std::mutex mutex;  // guards everything below
    std::array<std::unique_ptr<table_block>, 1024> blocks;
    uint32_t next_index = 0;

    // The entry for `index` when its blocks exist (blocks are owned through
    // unique pointers, so a const table still reaches its entries).
    table_entry* entry(uint32_t index) const;
};

// Per presentation chunk position: in the sections that may hold deltas,
// the base they are made against; elsewhere the chunk made there last, so
// that the same bytes again are known without compressing them.
struct delta_base {
    std::shared_ptr<scene_chunk> chunk;
    std::vector<uint8_t> raw;  // the chunk's raw bytes
    int32_t chain = 0;         // deltas made against it so far
};

// The last logic packet made from a stream, and that stream.
struct stream_cache {
    std::weak_ptr<const scene_packet> packet;
    std::vector<uint8_t> bytes;
};

// The RAM region captured last, and the bases its pages' deltas are made against.
struct ram_cache {
    struct slot {
        std::shared_ptr<scene_chunk> chunk;
        uint32_t chain = 0;
    };
    std::weak_ptr<const ram_packet> packet;
    std::vector<uint8_t> copy;   // the region as captured last
    std::vector<uint8_t> bases;  // each page's base content
    std::vector<slot> slots;     // per page
};

// CRC-32 of a block (zlib's, from 0). A storage may be given another
// function by tests that force collisions.
using scene_checksum = uint32_t (*)(const uint8_t* data, std::size_t size);
uint32_t scene_crc32(const uint8_t* data, std::size_t size);

// Shared by a run of consecutive scenes.
struct scene_storage {
    std::shared_ptr<scene_chunk_table> table = std::make_shared<scene_chunk_table>();
    // The indexes hold weak pointers only: a chunk or page that died is never
    // found again, and its entry is dropped when its key is next searched.
    std::unordered_multimap<uint32_t, std::weak_ptr<scene_chunk>> chunk_index;      // CRC of compressed bytes
    std::unordered_multimap<uint32_t, std::weak_ptr<scene_chunk>> raw_chunk_index;  // CRC of raw bytes
    std::vector<std::vector<delta_base>> delta_bases;  // presentation section, then chunk position
    std::unordered_multimap<uint32_t, std::weak_ptr<const scene_page>> page_index;
    std::array<stream_cache, 3> stream_caches;  // the three logic packets of the last capture
    std::array<ram_cache, 2> ram_caches;        // NVRAM, work RAM
    // Capture's presentation and logic streams, kept so that their buffers
    // are not made again each capture.
    std::array<scene_stream, 4> streams;
    uint64_t bytes_accounted = 0;               // the retained raw copies' capacity at the last capture
    uint64_t logic_counter = 0;                 // logic packets made so far
    scene_checksum checksum = scene_crc32;

    // The capacity of every raw copy the storage keeps (its streams included).
    uint64_t raw_copy_bytes() const;
};

// What a capture adds to the recording's memory, with a breakdown by
// section name kept only for logged captures.
struct scene_tally {
    uint64_t total = 0;
    std::map<std::string, uint64_t>* sections = nullptr;
    void add(std::string_view prefix, std::string_view name, uint64_t amount) {
        total += amount;
        if (sections) (*sections)[std::string(prefix).append(name)] += amount;
    }
    void add(std::string_view name, uint64_t amount) { add({}, name, amount); }
};

// zlib compress2 at level 1; `out` is exactly the compressed bytes on success.
bool compress_block(const uint8_t* source, std::size_t length, std::vector<uint8_t>& out);
// The plain chunk for these compressed bytes, an existing one when a live
// chunk has the same raw size and the same bytes. A new one adds its
// capacity + 128 to `bytes`.
std::shared_ptr<scene_chunk> intern_chunk(uint64_t raw_size, const std::vector<uint8_t>& compressed,
                                          scene_storage& storage, uint64_t& bytes);
// The chunk's raw content into `out`; false unless exactly `length` bytes come out.
bool expand_chunk(const scene_chunk& chunk, uint8_t* out, std::size_t length);
// Drops the packet's references and its table.
void release_packet(scene_packet& packet);
// The packet's whole stream; "" or the load's message.
std::string load_packet(const scene_packet& packet, std::vector<uint8_t>& out);

// Stores a stream as a packet of chunks. The chunks of the sections that
// repeat most ("list-geometry", "logic-geometry", "list-replay-cameras",
// "logic-replay-cameras") are first looked up by their raw bytes, and with
// `delta_bases` may be stored as XOR deltas. Returns "" or the message.
std::string store_packet(const scene_stream& stream, scene_packet& packet, scene_storage& storage,
                         bool delta_bases, const std::string& prefix, scene_tally& tally);
// One RAM region (cache 0 NVRAM, 1 work RAM) as a packet; null when
// compression failed.
std::shared_ptr<const ram_packet> store_ram(const std::vector<uint8_t>& ram, int cache, scene_storage& storage,
                                            const std::string& name, scene_tally& tally);
// A memory as whole shared pages, sharing what `previous` holds. With
// `written` (a byte a page), a page whose byte is 0 is known to equal
// `previous`'s page and is shared without comparing.
page_vector store_pages(const uint8_t* memory, std::size_t length, const page_vector& previous,
                        const uint8_t* written, scene_storage& storage, const std::string& name,
                        scene_tally& tally);
// Whether chunks of the named section are looked up by raw content.
bool raw_lookup_section(const char* name);
