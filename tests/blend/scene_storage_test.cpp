// Render-scene storage on its own: the chunk table, interning, expanding,
// packets of chunks, RAM packets with deltas, shared pages and the readers.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include "blend/scene_storage.h"

namespace {

// The same n and seed give the same bytes on each run, so a failure can be repeated. Each byte is
// the low eight bits of one draw.
std::vector<uint8_t> random_bytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Compresses and interns the way a store would, but without a delta base and without entering the
// chunk into the table, so its index stays unset until enter() is called. The byte tally is
// dropped. The check is an EXPECT because gtest's ASSERT macros return without a value and so need
// a void function.
std::shared_ptr<scene_chunk> plain_chunk(const std::vector<uint8_t>& raw, scene_storage& storage) {
    std::vector<uint8_t> packed;
    EXPECT_TRUE(compress_block(raw.data(), raw.size(), packed));
    uint64_t bytes = 0;
    return intern_chunk(raw.size(), packed, storage, bytes);
}

// The section has to be marked before its bytes are put. put_block adds no length in front, so
// loading the packet gives back exactly these bytes.
scene_stream one_section(const char* name, const std::vector<uint8_t>& bytes) {
    scene_stream s;
    mark_section(s, name);
    s.put_block(bytes.data(), bytes.size());
    return s;
}

// With one key for every input, a lookup that trusted the checksum would hand back the wrong
// chunk. Only a comparison of contents can tell entries apart.
uint32_t collide(const uint8_t*, std::size_t) { return 7; }

TEST(SceneChunkTable, IndexSplitsIntoThreeLevelsAndBlocksComeAndGo) {
    scene_storage storage;
    auto& table = *storage.table;
    std::vector<std::shared_ptr<scene_chunk>> chunks;
    // Different seeds make three different chunks. This vector keeps them alive after the table
    // has let go of them, which the index checks further down rely on.
    for (int i = 0; i < 3; ++i) chunks.push_back(plain_chunk(random_bytes(100, i), storage));

    // Indices 0, then 256 (a second entry block), then 1 << 18 (a second table block).
    struct step {
        uint32_t next;
        uint64_t bytes;
    };
    // Index 255 would still be in the first entry block and (1 << 18) - 1 in the first table
    // block, so each step lands just past a boundary. A new table block is charged as
    // table_block_bytes alone, with nothing added for the first entry block in it.
    const step steps[] = {{0, scene_chunk_table::table_block_bytes},
                          {256, scene_chunk_table::entry_block_bytes},
                          {1u << 18, scene_chunk_table::table_block_bytes}};
    std::vector<std::vector<uint32_t>> packets(3);
    for (int i = 0; i < 3; ++i) {
        // Moving the counter forward reaches the block boundaries without entering 262,144 chunks.
        table.set_next(steps[i].next);
        uint64_t bytes = 0;
        ASSERT_EQ(table.enter(chunks[i], packets[i], bytes), "");
        EXPECT_EQ(bytes, steps[i].bytes) << "step " << i;
        EXPECT_EQ(chunks[i]->index, steps[i].next);
        EXPECT_EQ(table.find(steps[i].next), chunks[i]);
    }
    // Indices 0 and 256 share the first table block; 1 << 18 opens the second.
    EXPECT_EQ(table.live_table_blocks(), 2);
    // A second reference counts; releasing it leaves the entry alive.
    uint64_t bytes = 0;
    // Each index list stands for the references of one packet. Chunk 0 now appears in two lists,
    // so it takes two releases to free its entry.
    std::vector<uint32_t> again;
    ASSERT_EQ(table.enter(chunks[0], again, bytes), "");
    // The chunk already has its index, so entering it again only raises the count and allocates no
    // block.
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(table.count(0), 2u);
    table.release(again);
    EXPECT_EQ(table.count(0), 1u);

    // This was the only reference in the second table block, so the entry and the block go
    // together. The chunk itself lives on in the vector above, with its index reset so that it no
    // longer points at a freed entry.
    table.release(packets[2]);
    EXPECT_EQ(table.live_table_blocks(), 1);
    EXPECT_EQ(chunks[2]->index, no_chunk_index);
    EXPECT_EQ(table.find(1u << 18), nullptr);
    // The first table block still holds entries 0 and 256, so it goes only after both of these
    // releases.
    table.release(packets[0]);
    table.release(packets[1]);
    EXPECT_EQ(table.live_table_blocks(), 0);

    // A chunk kept alive elsewhere gets a new, higher index when used again.
    std::vector<uint32_t> later;
    ASSERT_EQ(table.enter(chunks[0], later, bytes), "");
    // The counter stood at 262,145 after the last step. Index 0 is free again but is not handed
    // out a second time.
    EXPECT_EQ(later, std::vector<uint32_t>{(1u << 18) + 1});
}

TEST(SceneChunkTable, IndexLimitAndInvalidReferences) {
    scene_storage storage;
    auto& table = *storage.table;
    auto a = plain_chunk(random_bytes(64, 1), storage);
    auto b = plain_chunk(random_bytes(64, 2), storage);
    // Leaves exactly one index to give out: the first chunk takes it and the second finds none.
    table.set_next(last_chunk_index);
    std::vector<uint32_t> indices;
    uint64_t bytes = 0;
    ASSERT_EQ(table.enter(a, indices, bytes), "");
    EXPECT_EQ(a->index, last_chunk_index);
    EXPECT_EQ(table.enter(b, indices, bytes), "replay scene chunk index limit reached");
    EXPECT_EQ(b->index, no_chunk_index);

    // A chunk claiming an index that holds another chunk.
    b->index = last_chunk_index;
    // An index stored in a chunk is not taken at its word: enter() checks that the entry at that
    // index holds this very chunk. Index 5, tried next, has no entry at all.
    EXPECT_EQ(table.enter(b, indices, bytes), "replay scene chunk reference is invalid");
    b->index = 5;
    EXPECT_EQ(table.enter(b, indices, bytes), "replay scene chunk reference is invalid");
    b->index = no_chunk_index;

    // Releasing names that are no entry logs each and still drops the good one.
    testing::internal::CaptureStderr();
    // Index 5 fails, the first last_chunk_index drops the single reference to a, 0x10000000 fails,
    // and the second last_chunk_index finds its entry already gone. That makes three log lines and
    // one real release.
    table.release({5, last_chunk_index, 0x10000000, last_chunk_index});
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "replay scene chunk reference release is invalid\n";
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = log.find(line, at)) != std::string::npos; at += line.size()) ++lines;
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(a->index, no_chunk_index);
    EXPECT_EQ(table.live_table_blocks(), 0);
}

TEST(SceneChunks, InternSharesEqualChunksOnlyEvenWhenChecksumsCollide) {
    scene_storage storage;
    // Set before anything is interned, so that every key in this storage comes from the same
    // function.
    storage.checksum = collide;
    const auto x = random_bytes(300, 3), y = random_bytes(300, 4);
    auto first = plain_chunk(x, storage);
    auto second = plain_chunk(y, storage);
    EXPECT_NE(first, second);
    // The earlier chunks are still held here, so they can be found again. Both sit under key 7,
    // and each search has to pick the one with equal bytes.
    EXPECT_EQ(plain_chunk(x, storage), first);
    EXPECT_EQ(plain_chunk(y, storage), second);
    // Same compressed bytes standing for another raw size is another chunk.
    std::vector<uint8_t> packed;
    ASSERT_TRUE(compress_block(x.data(), x.size(), packed));
    uint64_t bytes = 0;
    // The packed bytes are those of the 300-byte input, but the raw size is given as 301. The size
    // is part of a chunk's identity, since expanding depends on it.
    EXPECT_NE(intern_chunk(301, packed, storage, bytes), first);
    // A new chunk is charged its compressed size plus a fixed 128 bytes.
    EXPECT_EQ(bytes, packed.size() + 128);

    // Raw lookups and pages under one colliding key keep their contents apart.
    const auto geometry_a = random_bytes(2000, 5), geometry_b = random_bytes(2000, 6);
    scene_tally tally;
    std::vector<scene_packet> packets(4);
    ASSERT_EQ(store_packet(one_section("list-geometry", geometry_a), packets[0], storage, false, "", tally), "");
    ASSERT_EQ(store_packet(one_section("list-geometry", geometry_b), packets[1], storage, false, "", tally), "");
    // The first content comes back after a different one under the same key, so it must be found
    // behind or beside the other and not replaced by it.
    ASSERT_EQ(store_packet(one_section("list-geometry", geometry_a), packets[2], storage, false, "", tally), "");
    EXPECT_EQ(packets[2].indices, packets[0].indices);
    EXPECT_NE(packets[1].indices, packets[0].indices);
    std::vector<uint8_t> out;
    ASSERT_EQ(load_packet(packets[1], out), "");
    EXPECT_EQ(out, geometry_b);

    std::vector<uint8_t> memory = random_bytes(2 * scene_page_size, 7);
    const auto pages = store_pages(memory.data(), memory.size(), nullptr, nullptr, storage, "pages", tally);
    ASSERT_EQ(pages->size(), 2u);
    EXPECT_NE((*pages)[0], (*pages)[1]);
    // Comparing the second page's bytes shows that it was not mistaken for the first, which has
    // the same key.
    EXPECT_EQ(std::memcmp((*pages)[1]->data(), memory.data() + scene_page_size, scene_page_size), 0);
}

TEST(SceneChunks, ExpandRejectsImpossibleChunks) {
    scene_storage storage;
    // One byte over the chunk size, 16385 in all. A plain chunk of this length still expands; the
    // limit only shows once it is used as a delta.
    const auto raw = random_bytes(scene_chunk_size + 1, 8);
    auto big = plain_chunk(raw, storage);
    std::vector<uint8_t> out(raw.size());
    ASSERT_TRUE(expand_chunk(*big, out.data(), out.size()));
    EXPECT_EQ(out, raw);
    // The output size must equal the chunk's raw size, so a buffer one byte short is refused.
    EXPECT_FALSE(expand_chunk(*big, out.data(), out.size() - 1));

    // Copies a chunk and gives the copy a base, so that its contents are read as an XOR against
    // that base. The index is reset because the copy has no table entry of its own. Building it by
    // hand allows combinations that the expander has to reject.
    auto delta_on = [](std::shared_ptr<scene_chunk> base, std::shared_ptr<scene_chunk> from) {
        auto d = std::make_shared<scene_chunk>(*from);
        d->base = std::move(base);
        d->index = no_chunk_index;
        return d;
    };
    const auto small = random_bytes(100, 9);
    auto plain = plain_chunk(small, storage);
    auto delta = delta_on(plain, plain);  // its content XOR itself: all zero
    // Filled with ones first, so the zeros expected below must have been written by the expansion.
    std::vector<uint8_t> zeros(100, 1);
    ASSERT_TRUE(expand_chunk(*delta, zeros.data(), zeros.size()));
    EXPECT_EQ(zeros, std::vector<uint8_t>(100, 0));
    // Only one level is followed: the base of a delta has to be a plain chunk.
    EXPECT_FALSE(expand_chunk(*delta_on(delta, plain), zeros.data(), zeros.size())) << "a delta of a delta";
    EXPECT_FALSE(expand_chunk(*delta_on(big, big), out.data(), out.size())) << "a delta of 16385 bytes";
}

TEST(ScenePackets, SectionsCutIntoChunksOf16KiBAndLoadBack) {
    struct split_case {
        std::size_t size;
        std::vector<uint64_t> chunks;
    };
    const split_case cases[] = {
        {0, {}}, {1, {1}}, {16384, {16384}}, {16385, {16384, 1}}, {40000, {16384, 16384, 7232}}};
    for (const auto& c : cases) {
        scene_storage storage;
        scene_tally tally;
        scene_packet packet;
        const auto bytes = random_bytes(c.size, static_cast<uint32_t>(c.size));
        ASSERT_EQ(store_packet(one_section("tiles", bytes), packet, storage, true, "p-", tally), "");
        std::vector<uint64_t> sizes;
        // Looks up each chunk through the table to read its uncompressed length. 40000 bytes give
        // two full chunks of 16384 and a rest of 7232, while an empty section gives no chunk at
        // all.
        for (uint32_t i : packet.indices) sizes.push_back(storage.table->find(i)->raw_size);
        EXPECT_EQ(sizes, c.chunks) << c.size << " bytes";
        std::vector<uint8_t> out;
        EXPECT_EQ(load_packet(packet, out), "");
        EXPECT_EQ(out, bytes);
    }
}

TEST(ScenePackets, LoadReportsBrokenPackets) {
    scene_storage storage;
    scene_tally tally;
    scene_packet packet;
    ASSERT_EQ(store_packet(one_section("frame", random_bytes(500, 10)), packet, storage, false, "", tally), "");
    std::vector<uint8_t> out;
    packet.raw_size = 501;
    // The single chunk fills 500 bytes and one byte of the packet is left over.
    EXPECT_EQ(load_packet(packet, out), "replay scene packet is incomplete");
    packet.raw_size = 499;
    // Here the chunk's 500 bytes do not fit the 499 that are left, so the failure comes from
    // expanding it and not from the final size check.
    EXPECT_EQ(load_packet(packet, out), "replay scene decompression failed");
    packet.raw_size = 1u << 30;  // far more than its one chunk can fill: refused before sizing anything
    EXPECT_EQ(load_packet(packet, out), "replay scene packet is incomplete");
    packet.raw_size = 500;
    packet.indices.push_back(99);
    EXPECT_EQ(load_packet(packet, out), "replay scene chunk reference is invalid");
    // A packet gives back its indices when it is destroyed, and it holds no reference to 99, so
    // the index is taken out again.
    packet.indices.pop_back();
}

TEST(ScenePackets, RepeatingSectionsFindChunksByContentAndMakeDeltas) {
    scene_storage storage;
    scene_tally tally;
    auto bytes = random_bytes(3000, 11);
    std::vector<scene_packet> packets;
    packets.reserve(40);
    for (int i = 0; i < 40; ++i) {
        // The changes add up: capture 32 differs from capture 0 in 32 bytes, which is still the
        // last delta on that base. Capture 33 then becomes the base for captures 34 to 39.
        bytes[i % 3000] ^= 0x5A;  // a different small change every time
        packets.emplace_back();
        ASSERT_EQ(store_packet(one_section("list-geometry", bytes), packets.back(), storage, true, "", tally), "");
        const auto chunk = storage.table->find(packets.back().indices[0]);
        // The first is the base; then 32 deltas against it; the 34th is plain again.
        const bool plain = i == 0 || i == 33;
        EXPECT_EQ(chunk->base == nullptr, plain) << "capture " << i;
        std::vector<uint8_t> out;
        // Loading has to XOR a delta with its base, so this checks both kinds of chunk against the
        // current bytes.
        ASSERT_EQ(load_packet(packets.back(), out), "");
        ASSERT_EQ(out, bytes);
    }
    // The same content again is found through its raw bytes, not stored anew.
    scene_packet again;
    const auto before = tally.total;
    ASSERT_EQ(store_packet(one_section("list-geometry", bytes), again, storage, true, "", tally), "");
    EXPECT_EQ(again.indices, packets.back().indices);
    // No chunk or table block is added. The only charge is the new packet's own index list,
    // counted by capacity and not by size.
    EXPECT_EQ(tally.total - before, again.indices.capacity() * sizeof(uint32_t));
    // One reference belongs to the last packet of the loop and one to the packet just stored.
    EXPECT_EQ(storage.table->count(again.indices[0]), 2u);
}

TEST(SceneRam, OneChangedByteMakesOnePageAndDeltasRefreshTheirBase) {
    scene_storage storage;
    scene_tally tally;
    std::vector<uint8_t> ram(0x40000, 0);
    // The pattern repeats every 2048 bytes, so all 64 pages of 4096 bytes start with the same
    // content. Page 5 becomes different with the first change below.
    for (std::size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<uint8_t>(i * 7 >> 3);
    auto first = store_ram(ram, 1, storage, "work-ram", tally);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->pages.size(), 64u);
    EXPECT_EQ(store_ram(ram, 1, storage, "work-ram", tally), first) << "unchanged RAM is the same packet";

    // Holding every packet keeps the older pages alive, and the last one is what the next capture
    // is compared with.
    std::vector<std::shared_ptr<const ram_packet>> kept{first};
    for (int change = 1; change <= 34; ++change) {
        // The pattern puts 87 at this offset and the loop writes 1 to 34, so every round really
        // changes the byte.
        ram[5 * scene_page_size + 100] = static_cast<uint8_t>(change);
        auto next = store_ram(ram, 1, storage, "work-ram", tally);
        ASSERT_TRUE(next);
        int fresh = 0;
        // Compares page pointers, not contents: an untouched page must be the same shared object
        // as in the capture before.
        for (std::size_t p = 0; p < 64; ++p) fresh += next->pages[p] != kept.back()->pages[p];
        EXPECT_EQ(fresh, 1) << "change " << change;
        const auto& page = *next->pages[5];
        // 32 deltas against the first capture's page, then a plain page that
        // is the new base, then deltas against that.
        EXPECT_EQ(page.delta == nullptr, change == 33) << "change " << change;
        // In a delta page, chunk is the base and delta holds the XOR. Changes 1 to 32 therefore
        // keep the first capture's chunk, while 33 brings its own and 34 builds on that one.
        EXPECT_EQ(page.chunk == first->pages[5]->chunk, change <= 32) << "change " << change;
        std::vector<uint8_t> out(scene_page_size), delta(scene_page_size);
        ASSERT_TRUE(expand_chunk(*page.chunk, out.data(), out.size()));
        if (page.delta) {
            ASSERT_TRUE(expand_chunk(*page.delta, delta.data(), delta.size()));
            // The delta is expanded separately from its base, so the page's bytes only appear once
            // the two are XORed.
            for (std::size_t i = 0; i < out.size(); ++i) out[i] ^= delta[i];
        }
        EXPECT_EQ(std::memcmp(out.data(), ram.data() + 5 * scene_page_size, scene_page_size), 0);
        kept.push_back(next);
    }
}

TEST(ScenePages, UnchangedMemoryKeepsItsVectorAndPagesAreFoundByContent) {
    scene_storage storage;
    scene_tally tally;
    std::vector<uint8_t> memory = random_bytes(4 * scene_page_size, 12);
    EXPECT_EQ(store_pages(memory.data(), 100, nullptr, nullptr, storage, "p", tally), nullptr) << "less than a page";
    const auto first = store_pages(memory.data(), memory.size(), nullptr, nullptr, storage, "p", tally);
    // Each page is charged 4168 bytes, its 4096 of data and 72 more. The vector adds 16 for each
    // slot of its capacity and 24 for itself. The refused call above added nothing.
    EXPECT_EQ(tally.total, 4 * 4168 + first->capacity() * 16 + 24);
    // With the previous vector passed in and no page changed, that same vector comes back and no
    // new one is made.
    EXPECT_EQ(store_pages(memory.data(), memory.size(), first, nullptr, storage, "p", tally), first);
    // Page 2 takes page 0's content: a new vector, page 2 shared with page 0.
    std::memcpy(memory.data() + 2 * scene_page_size, memory.data(), scene_page_size);
    const auto before = tally.total;
    const auto second = store_pages(memory.data(), memory.size(), first, nullptr, storage, "p", tally);
    EXPECT_NE(second, first);
    EXPECT_EQ((*second)[2], (*first)[0]);
    EXPECT_EQ((*second)[3], (*first)[3]);
    // Page 2 was found by its content at another position, so only the new vector is charged and
    // no page.
    EXPECT_EQ(tally.total - before, second->capacity() * 16 + 24);
}

// ---- Readers ----

std::vector<uint8_t> with_count(uint64_t count, std::size_t extra) {
    // Builds the layout the readers expect, an eight-byte count followed by the items, here extra
    // zero bytes.
    std::vector<uint8_t> v(8 + extra, 0);
    std::memcpy(v.data(), &count, 8);
    return v;
}

TEST(SceneReader, CountsMustFitTheBytesThatRemain) {
    struct reader_case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
    };
    const uint64_t huge = std::numeric_limits<uint64_t>::max() / 2 + 1;  // x 2 overflows to 0
    const reader_case cases[] = {
        {"two words", with_count(2, 4), true},
        {"a word short", with_count(2, 3), false},
        {"count overflowing its size", with_count(huge, 16), false},
        {"no count", std::vector<uint8_t>(7), false},
    };
    for (const auto& c : cases) {
        scene_reader r(c.bytes);
        // Starts with three words, so that the size check shows old contents being replaced on
        // success and cleared on failure.
        std::vector<uint16_t> words{1, 2, 3};
        EXPECT_EQ(read_words(r, words), c.ok) << c.name;
        EXPECT_EQ(words.size(), c.ok ? 2u : 0u) << c.name;
        // Success uses up the input exactly. A failed read does not count as done, even with too
        // few bytes for a count.
        EXPECT_EQ(r.done(), c.ok) << c.name;
    }
    // Object and record counts are bounded by their smallest encodings.
    const auto three_objects = with_count(3, 3 * render_object_min_bytes - 1);
    // The input is one byte short of three objects of the smallest size, so the count alone is
    // enough to refuse it.
    scene_reader objects(three_objects);
    std::vector<game::render_object> o(5);
    EXPECT_FALSE(read_render_objects(objects, o));
    EXPECT_TRUE(o.empty());
    const auto two_records = with_count(2, 2 * visibility_record_bytes - 1);
    scene_reader records(two_records);
    std::vector<game::record_visibility> v(1);
    EXPECT_FALSE(read_visibility_records(records, v));
    EXPECT_TRUE(v.empty());
}

TEST(SceneReader, RecordsRoundTripAndAFailureEmptiesLaterReads) {
    game::render_object a;
    // The matrix, bounds and light are optional parts, each with its own flag. Between them the
    // two objects cover all three as present and as absent.
    a.texture = 1, a.polygon = 0x100EDE, a.size = 3, a.record = 4, a.colour_scale = 0.5f, a.identity = 99;
    a.has_matrix = true, a.matrix[9] = 12.5f;
    a.has_bounds = true, a.bounds.radius = 3.0f, a.bounds.centre[1] = 2.0f;
    game::render_object b;
    b.has_light = true, b.light = {0, 1, 0};
    game::record_visibility vis{7, {1, 2, 3}, true};
    game::replay_camera_rig rig;
    rig.id = 5, rig.has_car_matrix = true, rig.car_matrix[11] = 9.0f, rig.model = 77;

    scene_stream s;
    put_render_objects(s, {a, b});
    put_visibility_records(s, {vis});
    put_replay_rig(s, rig);
    s.put_vector(std::vector<uint16_t>{1, 2});
    // The first object takes 31 bytes plus 48 for its matrix and 28 for its bounds, the second 31
    // plus 12 for its light. Both lists and the words have an eight-byte count in front; the rig
    // has none. The total is 1511 bytes.
    EXPECT_EQ(s.bytes.size(), 8 + (31 + 48 + 28) + (31 + 12) + 8 + 17 + 1316 + 8 + 4);

    scene_reader r(s.bytes);
    std::vector<game::render_object> objects;
    std::vector<game::record_visibility> records;
    game::replay_camera_rig back;
    std::vector<uint16_t> words;
    // The reads have to follow the order of the puts, since each starts where the one before
    // stopped.
    ASSERT_TRUE(read_render_objects(r, objects));
    ASSERT_TRUE(read_visibility_records(r, records));
    ASSERT_TRUE(read_replay_rig(r, back));
    ASSERT_TRUE(read_words(r, words));
    EXPECT_TRUE(r.done());
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].polygon, 0x100EDEu);
    EXPECT_EQ(objects[0].matrix[9], 12.5f);
    EXPECT_EQ(objects[0].bounds.centre[1], 2.0f);
    EXPECT_EQ(objects[0].identity, 99u);
    EXPECT_FALSE(objects[1].has_matrix);
    EXPECT_EQ(objects[1].light[1], 1.0f);
    EXPECT_EQ(records[0].position[2], 3.0f);
    EXPECT_TRUE(records[0].visible);
    EXPECT_EQ(std::memcmp(&back.car_matrix, &rig.car_matrix, sizeof rig.car_matrix), 0);
    EXPECT_TRUE(back.has_car_matrix);
    EXPECT_FALSE(back.has_rotations);
    EXPECT_EQ(back.model, 77u);

    // Cut short inside the second object: that read fails and so does every later one.
    scene_reader cut(s.bytes.data(), 8 + 107 + 20);
    // The 135 bytes hold the count, the whole first object of 107 and 20 of the second's 31. Two
    // objects of the smallest size would fit, so the count passes and the failure comes while
    // reading. The finished first object is thrown away too.
    EXPECT_FALSE(read_render_objects(cut, objects));
    EXPECT_TRUE(objects.empty());
    words = {1};
    EXPECT_FALSE(read_words(cut, words));
    EXPECT_TRUE(words.empty());
    uint32_t value = 5;
    EXPECT_FALSE(cut.get(value));
    // A failed get() overwrites the caller's value with zero, so the old 5 does not survive.
    EXPECT_EQ(value, 0u);
}

} // namespace
