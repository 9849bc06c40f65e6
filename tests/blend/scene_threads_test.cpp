// Scenes dropped on other threads while capture goes on: a model of 10,000
// random captures whose scenes four threads release in random order. At
// every checkpoint each table entry's count equals the references the live
// scenes hold, every live scene still loads its own bytes, and once all are
// gone every block is freed. Run under ThreadSanitizer (label "threads") and
// LeakSanitizer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "blend/scene_storage.h"

namespace {

// A scene cut down to what the storage sees: a delta-capable presentation
// packet, a logic-like packet, and a RAM packet.
struct toy_scene {
    scene_packet presentation;
    scene_packet logic;
    std::shared_ptr<const ram_packet> ram;
    std::vector<uint8_t> presentation_bytes, logic_bytes;
};

class toy_recorder {
public:
    explicit toy_recorder(uint32_t seed) : rng(seed), state(6000), ram(8 * scene_page_size) {
        for (auto& b : state) b = static_cast<uint8_t>(rng());
    }

    std::shared_ptr<const toy_scene> capture() {
        // A few bytes change; sometimes the state jumps back to an older look.
        const int changes = static_cast<int>(rng() % 4);
        for (int i = 0; i < changes; ++i) state[rng() % state.size()] = static_cast<uint8_t>(rng());
        ram[rng() % ram.size()] = static_cast<uint8_t>(rng() % 3);
        auto scene = std::make_shared<toy_scene>();
        scene_stream p;
        mark_section(p, "frame");
        p.put<uint64_t>(rng() % 8);
        mark_section(p, "list-geometry");
        p.put_block(state.data(), 4000);
        mark_section(p, "tiles");
        p.put_block(state.data() + 4000, 2000);
        scene_stream l;
        mark_section(l, "logic-geometry");
        l.put_block(state.data() + 1000, 600);
        mark_section(l, "logic-list");
        l.put<uint64_t>(rng() % 4);
        scene_tally tally;
        EXPECT_EQ(store_packet(p, scene->presentation, storage, true, "", tally), "");
        EXPECT_EQ(store_packet(l, scene->logic, storage, false, "", tally), "");
        scene->ram = store_ram(ram, 1, storage, "ram", tally);
        scene->presentation_bytes = std::move(p.bytes);
        scene->logic_bytes = std::move(l.bytes);
        return scene;
    }

    scene_storage storage;
    std::mt19937 rng;

private:
    std::vector<uint8_t> state, ram;
};

// Four threads that drop the scenes handed to them.
class droppers {
public:
    droppers() {
        for (int i = 0; i < 4; ++i) threads.emplace_back([this] { run(); });
    }
    ~droppers() {
        {
            std::lock_guard lock(mutex);
            quit = true;
        }
        wake.notify_all();
        for (auto& t : threads) t.join();
    }
    void drop(std::shared_ptr<const toy_scene> scene) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(scene));
        }
        wake.notify_one();
    }
    void wait_idle() {
        std::unique_lock lock(mutex);
        idle.wait(lock, [&] { return queue.empty() && busy == 0; });
    }

private:
    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return quit || !queue.empty(); });
            if (queue.empty()) return;
            auto scene = std::move(queue.front());
            queue.pop_front();
            ++busy;
            lock.unlock();
            scene.reset();  // the release runs here, beside the capturing thread
            lock.lock();
            --busy;
            if (queue.empty() && busy == 0) idle.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<std::shared_ptr<const toy_scene>> queue;
    int busy = 0;
    bool quit = false;
    std::vector<std::thread> threads;
};

TEST(SceneThreads, RandomCapturesReleasedFromFourThreadsKeepCountsExact) {
    toy_recorder recorder(2026);
    auto table = recorder.storage.table;
    std::vector<std::shared_ptr<const toy_scene>> live;
    std::map<uint32_t, std::shared_ptr<scene_chunk>> owner;  // index -> its chunk while live
    {
        droppers threads;
        for (int capture = 1; capture <= 10000; ++capture) {
            const uint32_t next_before = table->next();
            // Indices live before this capture: a new packet may only reuse those or take new ones.
            auto scene = recorder.capture();
            for (const auto* packet : {&scene->presentation, &scene->logic})
                for (uint32_t i : packet->indices) {
                    const auto chunk = table->find(i);
                    ASSERT_TRUE(chunk);
                    if (i < next_before) {
                        auto it = owner.find(i);
                        ASSERT_TRUE(it != owner.end() && it->second == chunk) << "index " << i << " reused";
                    }
                    owner[i] = chunk;
                }
            live.push_back(std::move(scene));
            // Drop a random scene about as often as one is made, keeping up to 200.
            while (live.size() > 1 && (live.size() > 200 || recorder.rng() % 2)) {
                const std::size_t k = recorder.rng() % live.size();
                std::swap(live[k], live.back());
                threads.drop(std::move(live.back()));
                live.pop_back();
            }
            if (capture % 1000 != 0) continue;

            threads.wait_idle();
            std::map<uint32_t, uint32_t> expected;
            for (const auto& s : live)
                for (const auto* packet : {&s->presentation, &s->logic})
                    for (uint32_t i : packet->indices) ++expected[i];
            for (auto it = owner.begin(); it != owner.end();) {
                const auto want = expected.count(it->first) ? expected[it->first] : 0u;
                ASSERT_EQ(table->count(it->first), want) << "index " << it->first << " at capture " << capture;
                if (want == 0) {
                    EXPECT_EQ(table->find(it->first), nullptr);
                    it = owner.erase(it);
                } else {
                    ++it;
                }
            }
            for (std::size_t k = 0; k < live.size(); k += 17) {
                std::vector<uint8_t> out;
                ASSERT_EQ(load_packet(live[k]->presentation, out), "");
                ASSERT_EQ(out, live[k]->presentation_bytes);
                ASSERT_EQ(load_packet(live[k]->logic, out), "");
                ASSERT_EQ(out, live[k]->logic_bytes);
            }
        }
        for (auto& s : live) threads.drop(std::move(s));
        live.clear();
        threads.wait_idle();
    }
    EXPECT_EQ(table->live_table_blocks(), 0);
    owner.clear();
}

} // namespace
