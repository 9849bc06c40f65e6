// Making a random fighter: a copy of Akira's record whose part groups, extra
// parts and head come from three of the game's standard fighters. Every
// choice is a draw of the generator in a fixed order, so one generator state
// always makes the same fighter (seeded fighters and the name catalogue rely
// on that).
#include "game/vf/vf_random.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace game::vf {

namespace {

constexpr std::array<std::string_view, 8> standard_fighters{"PAI", "LAU", "WOLF", "KAGE", "AKIRA", "SARAH", "JACKY", "JEFFRY"};
constexpr std::array<std::string_view, 4> odd_couple_names{"PAI", "SARAH", "WOLF", "JEFFRY"};
constexpr std::array<std::string_view, 3> special_heads{"SIBA", "JEFF", "TAKERU"};

// Offsets are places of 4-byte part pointers in a fighter's record; with a count of 1 the second
// is not read.
struct part_group {
    std::array<uint32_t, 2> offsets;
    int count;
    int name_weight;
    float look_weight;
};
// A group's parts come from one donor; the torso weighs most in the name and the look.
constexpr std::array<part_group, 7> part_groups{{
    {{18, 0}, 1, 2, 3.0f},
    {{50, 0}, 1, 1, 2.0f},
    {{26, 38}, 2, 1, 1.0f},
    {{30, 42}, 2, 1, 1.0f},
    {{54, 66}, 2, 1, 1.0f},
    {{58, 70}, 2, 1, 1.0f},
    {{62, 74}, 2, 1, 1.0f},
}};

// 0 means no marked build, and such a fighter's torso is left with whatever arms were drawn.
int size_class(std::string_view name) {
    if (name == "PAI" || name == "SARAH") return 1;
    if (name == "WOLF" || name == "JEFFRY") return 2;
    return 0;
}

// How many further candidates the head search tries from the head donor
// alone before it keeps Akira's head.
constexpr int head_search_more = 100;

} // namespace

// Builds a 256-byte block in the program image, one per Akira record, and points the record's head
// pointer at it. For another record, or a head_part that is no part pointer, nothing is written
// and the head pointer stays as the caller left it.
void gameplay_state::akira_portrait_of_head(uint32_t record, uint32_t head_part) {
    random_fighter_cast();
    std::vector<uint8_t>& image = program_image(machine);
    const uint32_t block = record == akira_records[0] ? 0xF80200 : 0xF80300;
    const auto stock = stock_records.find(record);
    if ((record != akira_records[0] && record != akira_records[1]) || !is_part_pointer(head_part) ||
        stock == stock_records.end() || !in_image(image, block, 256))
        return;
    const uint32_t head = stock_u32(stock->second, head_pointer_at);
    // Taken from the stock head before the pointer is replaced; 0 when the stock pointer does not
    // begin with 0x00FD.
    const uint32_t named_head = head >> 16 == 0x00FD ? image_word(image, uint64_t(head) + 60) : 0;
    std::fill_n(image.begin() + block, 256, uint8_t(0));
    // The block's first word points at its own second half, where 32 copies of the part fill bytes
    // 128 to 255 exactly.
    put_image_bytes(image, block, block + 0x80, 4);
    put_image_bytes(image, block + 60, named_head, 4);
    for (uint32_t k = 0; k < 32; ++k) put_image_bytes(image, block + 128 + 4 * k, head_part, 4);
    put_image_bytes(image, record + head_pointer_at, block, 4);
}

void gameplay_state::random_fighter_make(uint32_t record) {
    random_fighter_cast();
    const uint32_t T = record;
    // The second Akira record is made from itself; any other target starts from the first one.
    const uint32_t S = T == akira_records[1] ? akira_records[1] : akira_records[0];
    if (!stock_records.count(T) || !stock_records.count(S) || cast_records.empty() || head_records.empty()) return;
    std::vector<uint8_t>& image = program_image(machine);
    // Sources are read from stock_records while writes go to the image, so parts already placed in
    // this call cannot feed a later choice.
    const record_bytes& base = stock_records.at(S);
    const auto put = [&](uint32_t offset, uint32_t value) { put_image_bytes(image, T + offset, value, 4); };
    // Steps the generator and returns its whole state, where random_next(n) serves as an index
    // below n. Adding, dropping or moving a draw changes the fighters that existing seeds make.
    const auto draw = [&] { return random_next(0), random_state; };
    const auto records_of = [&](const std::string& name) -> const std::vector<uint32_t>& { return cast_names.at(name); };
    // Name first, then record: a name with many records is no likelier than a name with one. This
    // costs two draws, record_of one.
    const auto any_record = [&](const std::vector<std::string>& names) {
        const std::string& name = names[random_next(uint32_t(names.size()))];
        const std::vector<uint32_t>& r = records_of(name);
        return r[random_next(uint32_t(r.size()))];
    };
    const auto record_of = [&](const std::string& name) {
        const std::vector<uint32_t>& r = records_of(name);
        return r[random_next(uint32_t(r.size()))];
    };

    // Akira's bytes, with the extra-part lists moved along with the record.
    std::copy(base.begin(), base.end(), image.begin() + T);
    // A list at S + 100 becomes T + 100; a list outside Akira's record keeps its address.
    for (const uint32_t o : extra_lists_at)
        if (const uint32_t list = stock_u32(base, o); list >= S && list < S + record_size) put(o, list - S + T);
    // This byte stays the target record's own, unlike the rest of the copy.
    image[T + code_at] = stock_records.at(T)[code_at];
    made_character_tables.erase(T);
    made_move_owner.erase(T);
    made_move_ids.erase(T);

    std::vector<std::string> all, standard;
    for (const auto& [name, records] : cast_names) {
        all.push_back(name);
        if (std::find(standard_fighters.begin(), standard_fighters.end(), name) != standard_fighters.end())
            standard.push_back(name);
    }
    // With fewer than three names the search for distinct donors below would never end. The record
    // is then left as the plain copy of Akira.
    if (standard.size() < 3) return;

    // make_step holds the stage being worked on and returns to 0 once the parts and moves are
    // done.
    make_step = 4;
    std::array<std::string, 3> donor;
    // Draws again until the name differs from the donors before it.
    for (int i = 0; i < 3; ++i)
        do donor[i] = standard[random_next(uint32_t(standard.size()))];
        while (std::find(donor.begin(), donor.begin() + i, donor[i]) != donor.begin() + i);

    make_step = 5;
    static const bool funny = std::getenv("VF_RANDOM_FUNNY") != nullptr;
    // One fighter in three. With VF_RANDOM_FUNNY set this draw is not made at all, so the same
    // generator state gives a different fighter.
    bool odd_couple = funny || draw() % 3 == 0;
    // The odd couple's donors are fixed names: without all four in the cast
    // there is none.
    for (const std::string_view name : odd_couple_names)
        if (!cast_names.count(std::string(name))) odd_couple = false;
    if (odd_couple) {
        const std::string a = draw() & 1 ? "SARAH" : "PAI";
        const std::string b = draw() & 1 ? "JEFFRY" : "WOLF";
        // Decides who gives the body and who the head: torso and arms come from donor 0, the head
        // from donor 1.
        const bool a_first = draw() & 1;
        donor[0] = a_first ? a : b;
        donor[1] = a_first ? b : a;
        do donor[2] = standard[random_next(uint32_t(standard.size()))];
        while (donor[2] == donor[0] || donor[2] == donor[1]);
    }

    make_step = 6;
    std::array<uint32_t, 7> who;
    // who[g] is the donor, 0 to 2, of part group g.
    for (uint32_t& w : who) w = random_next(3);
    for (uint32_t d = 0; d < 3; ++d) {
        if (std::count(who.begin(), who.end(), d)) continue;
        uint32_t k;
        // A donor without a group takes one from a donor that has at least two, so nobody else is
        // emptied. From seven zeros, donor 1 takes one group and donor 2 then takes another of the
        // zeros. Seven groups among at most two other donors always leave such a group.
        do k = random_next(7);
        while (std::count(who.begin(), who.end(), who[k]) < 2);
        who[k] = d;
    }
    // Torso and arms of one build.
    const auto one_build = [&] { who[0] = who[2] = who[3] = 0; };
    if (odd_couple) {
        one_build();
    } else if (size_class(donor[who[0]]) != 0) {
        // With WOLF as donor 0 and a torso from PAI, the classes 2 and 1 differ and torso and arms
        // all go to WOLF. With LAU as donor 0, class 0, PAI's torso stays. Moving them can leave
        // another donor without a group again.
        const int c = size_class(donor[0]);
        if (c != 0 && size_class(donor[who[0]]) != c) one_build();
    }

    make_step = 8;
    std::map<std::string, int> name_weights;
    std::map<std::string, float> look_weights;
    std::string torso_name, head_name;
    static const bool part_log = std::getenv("VF_PARTLOG") != nullptr;
    for (std::size_t g = 0; g < part_groups.size(); ++g) {
        const part_group& group = part_groups[g];
        const uint32_t v = draw();
        // One group in four comes from anyone in the cast instead of its donor. The odd couple's
        // torso and arms, groups 0, 2 and 3, are exempt, which keeps its body of one build.
        const bool assigned = !((!odd_couple || g > 3 || g == 1) && (v & 3) == 0);
        const uint32_t D = assigned ? record_of(donor[who[g]]) : any_record(all);
        const record_bytes& from = stock_records.at(D);
        bool used = false;
        for (int k = 0; k < group.count; ++k) {
            const uint32_t o = group.offsets[std::size_t(k)];
            // Both sides must hold a part: a slot that is empty in Akira's record stays empty, and
            // an empty donor slot leaves Akira's part.
            if (is_part_pointer(stock_u32(from, o)) && is_part_pointer(stock_u32(base, o))) {
                put(o, stock_u32(from, o));
                used = true;
            }
        }
        // A group from the whole cast counts for the look but not for the name. A group that could
        // not be used counts as Akira's look.
        if (assigned && used) name_weights[donor[who[g]]] += group.name_weight;
        if (g == 0) torso_name = record_name(D);
        look_weights[std::string(record_name(used ? D : S))] += group.look_weight;
        if (part_log) {
            std::fprintf(stderr, "PART %06x group %zu from %06x %s%s:", T, g, D, std::string(record_name(D)).c_str(),
                         used ? "" : " (not used)");
            for (int k = 0; k < group.count; ++k) {
                const uint32_t o = group.offsets[std::size_t(k)];
                std::fprintf(stderr, " +%02x %08x (%d polys)", o, stock_u32(from, o),
                             part_polygon_count(machine, stock_u32(from, o)));
            }
            std::fprintf(stderr, "\n");
        }
    }

    make_step = 9;
    const uint32_t L = record_of(donor[random_next(3)]);
    look_weights[std::string(record_name(L))] += 1.0f;
    const record_bytes& extra = stock_records.at(L);
    for (const uint32_t o : extra_lists_at) {
        // Turns the pointers into offsets within their records. A list before its record wraps to
        // a huge unsigned value, so the one test below rejects it as well as a list past the end.
        const uint32_t l = stock_u32(extra, o) - L, s = stock_u32(base, o) - S;
        if (l > 373 || s > 373) continue;
        // The last 4-byte entry may start at 370, so a list at offset 300 is followed for at most
        // 18 entries, the last at 368. The shorter of the two lists' room decides.
        for (uint32_t k = 0; k < 32 && l + 4 * k <= 370 && s + 4 * k <= 370; ++k)
            if (is_part_pointer(stock_u32(extra, l + 4 * k)) && is_part_pointer(stock_u32(base, s + 4 * k)))
                put(s + 4 * k, stock_u32(extra, l + 4 * k));
    }

    make_step = 10;
    // The upper half of Akira's little-endian head pointer. Any other value skips the whole head
    // stage, with its draws and its scores.
    if ((base[head_pointer_at + 2] | base[head_pointer_at + 3] << 8) == 0x00FD) {
        const bool any_head = !odd_couple && random_next(5) == 0;
        const std::string& head_donor = odd_couple ? donor[1] : donor[0];
        const auto is_head = [&](uint32_t r) { return std::count(head_records.begin(), head_records.end(), r) > 0; };
        uint32_t candidate = 0;
        bool found = false;
        // Not every record can give a head, so records are drawn until one is in head_records.
        for (int k = 0; k < 100 && !found; ++k) {
            candidate = any_head ? any_record(all) : record_of(head_donor);
            found = is_head(candidate);
        }
        // A head donor without a head record would keep the search going for
        // ever: after a bounded number more, Akira keeps his own head.
        for (int k = 0; k < head_search_more && !found; ++k) found = is_head(candidate = record_of(head_donor));
        if (!found) candidate = S;
        // One time in twelve a special head replaces the one found, provided one of those names is
        // in the cast with a head record.
        if (draw() % 12 == 0) {
            std::vector<uint32_t> special;
            for (const std::string_view name : special_heads)
                if (const auto it = cast_names.find(std::string(name)); it != cast_names.end())
                    for (const uint32_t r : it->second)
                        if (is_head(r)) special.push_back(r);
            if (!special.empty()) candidate = special[random_next(uint32_t(special.size()))];
        }
        put(head_pointer_at, stock_u32(stock_records.at(candidate), head_pointer_at));
        put(head_part_at, stock_u32(base, head_part_at));
        head_name = record_name(candidate);
        const bool dural_draw = odd_couple || any_head;
        // Dural's head comes one time in six for the odd couple and one in five for a head from
        // the whole cast; otherwise r is 1 and nothing is drawn.
        const uint32_t r = odd_couple ? random_next(6) : any_head ? random_next(5) : 1;
        const auto dural = stock_records.find(dural_record);
        if (dural_draw && r == 0 && dural != stock_records.end() && is_part_pointer(stock_u32(dural->second, head_part_at)) &&
            is_part_pointer(stock_u32(base, head_part_at))) {
            const uint32_t part = stock_u32(dural->second, head_part_at);
            // Cleared before the portrait call, which sets the pointer again for an Akira record;
            // in the other order the 0 would wipe out the new block's address.
            put(head_pointer_at, 0);
            put(head_part_at, part);
            head_name = "DURAL";
            akira_portrait_of_head(T, part);
        }
        // The head weighs 4 in the name, twice the torso, and goes to head_donor even if the head
        // was drawn elsewhere. The look is scored under the name of the head actually drawn.
        name_weights[head_donor] += 4;
        look_weights[head_name] += 4.0f;
    }

    // Applied after the head's draws and scores, so the rest of the fighter and its name come out
    // as without it. Text other than "dural" is read as a hexadecimal head pointer.
    if (const char* forced = std::getenv("VF_FORCE_HEAD")) {
        if (std::string_view(forced) == "dural") {
            if (const auto dural = stock_records.find(dural_record); dural != stock_records.end()) {
                put(head_pointer_at, 0);
                put(head_part_at, stock_u32(dural->second, head_part_at));
            }
        } else {
            put(head_pointer_at, uint32_t(std::strtoul(forced, nullptr, 16)));
        }
    }

    make_step = 12;
    // From 0 to 0.999: a draw ending in 345 gives 0.345.
    hair_shade[T] = float(draw() % 1000) / 1000.0f;
    made_character_id[T] = stock_records.at(records_of(donor[0]).front())[character_id_at];

    make_step = 13;
    const int empty_commands = random_moves ? random_fighter_moves(T, donor, name_weights) : 0;
    make_step = 0;

    const std::string name = blend_name(name_weights);
    random_names[T] = name;
    float largest = 0.0f, sum = 0.0f;
    std::string strongest;
    for (const auto& [who_name, weight] : look_weights) {
        sum += weight;
        // On a tie the name that sorts first stays the strongest.
        if (strongest.empty() || weight > largest) largest = weight, strongest = who_name;
    }
    // With a head drawn the weights add up to 15, so a fighter giving torso and head alone has 7 /
    // 15, about 0.47.
    look_share = sum > 0.0f ? largest / sum : 1.0f;
    // When the head stage was skipped the name is empty, which never counts as a match.
    head_matches_torso = !head_name.empty() && head_name == torso_name;
    if (std::getenv("VF_LOOKLOG"))
        std::fprintf(stderr, "LOOK %s %.2f %s head %s torso %s\n", name.c_str(), double(look_share), strongest.c_str(),
                     head_name.c_str(), torso_name.c_str());
    if (std::getenv("VF_RANDLOG")) {
        std::fprintf(stderr, "MADE %06x %s+%s+%s %s, %d commands empty, head %s torso %s\n", T, donor[0].c_str(),
                     donor[1].c_str(), donor[2].c_str(), name.c_str(), empty_commands, head_name.c_str(),
                     torso_name.c_str());
        std::string line = "MADEOF";
        char hex[16];
        std::snprintf(hex, sizeof hex, " %06x", T);
        line += hex;
        for (const auto& [who_name, weight] : name_weights) line += " " + who_name + ":" + std::to_string(weight);
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

} // namespace game::vf
