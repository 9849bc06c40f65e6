// The head pose of both players' fighters. Each of the game's fighters holds
// its head at its own angle, and a made fighter wears another fighter's head
// on Akira's body, so the borrowed head is turned by the difference between
// its owner's lean and the lean the body expects. Once a frame the pieces of
// both heads (and of made fighters' hair strands) are published for the
// video hooks, with their turn, their tint and the player they belong to.
#include "game/vf/vf_random.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace game::vf {

namespace {

constexpr uint32_t move_id_word = 0x4006C8;     // + 0x1800 per player
constexpr uint32_t head_list_parts = 121;       // part pointers from head + 0x40
constexpr uint32_t head_list_bytes = 0x224;     // 0x40 + 4 x 121
constexpr uint32_t pose_select_records = 0xFD2E8F, pose_select_slots = 26;
constexpr uint32_t pose_cursor_slots[2] = {0xFD2F1B, 0xFD2F24};
constexpr float lean_follow = 0.35f;            // of the way to a new turn, per frame
constexpr float degree = 0.017453292f;

// Tints of the single head part of a made fighter that has no head list:
// hue, saturation and value, by sixths of the fighter's hair shade.
constexpr std::array<std::array<float, 3>, 6> hair_shade_rows{{
    {0.0f, 0.0f, 1.0f},
    {0.13f, 0.55f, 1.0f},
    {0.08f, 0.60f, 0.85f},
    {0.04f, 0.65f, 0.90f},
    {0.60f, 0.35f, 1.0f},
    {0.60f, 0.08f, 0.60f},
}};

bool head_list_at(const std::vector<uint8_t>& image, uint32_t head) {
    return head >> 16 == 0x00FD && in_image(image, head, head_list_bytes);
}

// One piece per part of a head list, like `piece`; the list ends at its
// first entry that isn't a part in the image with a polygon.
void head_list_pieces(const std::vector<uint8_t>& image, uint32_t head, head_piece piece, std::vector<head_piece>& out) {
    for (uint32_t i = 0; i < head_list_parts; ++i) {
        piece.polygon = part_polygon(image, image_u32(image, head + 0x40 + 4 * i));
        if (piece.polygon == 0) return;
        out.push_back(piece);
    }
}

} // namespace

void gameplay_state::random_fighter_heads() {
    head_pieces.clear();
    head_pieces_shared.clear();
    torso_polys = {};
    if (!random_on || machine.backup_ram.size() < 0x1F00) return;
    static const bool lean_by_move = env_set("VF_LEAN_BY_MOVE");
    const std::vector<uint8_t>& image = program_image(machine);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto shade_of = [&](uint32_t r) -> float {
        if (!random_names.contains(r)) return -1.0f;
        const auto f = hair_shade.find(r);
        return f != hair_shade.end() ? f->second : -1.0f;
    };
    const auto stock_head = [&](uint32_t r) {
        const auto stock = stock_records.find(r);
        return stock != stock_records.end() ? stock_u32(stock->second, head_pointer_at) : 0u;
    };
    std::vector<uint32_t> strands;

    for (int p = 0; p < 2; ++p) {
        const std::size_t pi = std::size_t(p);
        const uint32_t rec = ram_u32(machine, record_word[p]);
        const uint32_t lean_record = rec == akira_records[1] ? rec : akira_records[0];
        std::vector<head_piece> list;

        if (select_was_showing) {
            // The record under the player's cursor, as the select screen shows it.
            uint32_t r = rec;
            const uint8_t c = ram_byte(machine, select_cursor[p]);
            if (c < 9 && in_image(image, pose_cursor_slots[p] + c, 1)) {
                const uint8_t slot = image[pose_cursor_slots[p] + c];
                if (slot < pose_select_slots && in_image(image, pose_select_records + 4 * slot, 4))
                    r = image_u32(image, pose_select_records + 4 * slot);
            }
            const float f = shade_of(r);
            const uint32_t h = image_word(image, uint64_t(r) + head_pointer_at);
            if (head_list_at(image, h)) head_list_pieces(image, h, {0, 1, 0, {f, -1, 1}, -1, 0}, list);
            if (const auto of = strand_polys_of.find(r); of != strand_polys_of.end() && f >= 0.0f)
                for (const uint32_t polygon : of->second) list.push_back({polygon, 1, 0, {f, -1, 1}, -1, 1});
            head_lists[pi].current = std::move(list);
            head_fade_frames[pi] = 0;
            continue;
        }

        const bool made = random_names.contains(rec) && stock_records.contains(rec);
        const uint32_t cur = made ? image_word(image, uint64_t(rec) + head_pointer_at) : 0;
        const uint32_t ref = made ? stock_head(stock_records.contains(lean_record) ? lean_record : rec) : 0;
        torso_polys[pi] = rec ? part_polygon(image, image_word(image, uint64_t(rec) + 18)) : 0;
        const float f = shade_of(rec);

        if (made && head_list_at(image, cur)) {
            float src = 0.0f;
            for (const auto& [r, bytes] : stock_records)
                if (stock_u32(bytes, head_pointer_at) == cur) {
                    src = head_lean(r);
                    break;
                }
            float move = nan;
            if (const auto lean = move_leans.find(ram_u16(machine, move_id_word + 0x1800 * uint32_t(p)));
                lean != move_leans.end())
                move = std::isnan(lean->second) ? head_lean(lean_record) : lean->second;
            if (rec != head_record[pi]) head_lean_target[pi] = head_lean(lean_record);
            if (!std::isnan(move)) head_lean_target[pi] = move;
            const float target = lean_by_move && random_moves
                                     ? (std::isnan(head_lean_target[pi]) ? src : head_lean_target[pi])
                                     : head_lean(lean_record);
            float d = cur != ref || random_moves ? src - target : 0.0f;
            if (rec == head_record[pi]) d = head_lean_smoothed[pi] + (d - head_lean_smoothed[pi]) * lean_follow;
            head_lean_smoothed[pi] = d;
            const float a = d * degree;
            const bool still = std::fabs(d) < 0.0001f;
            const float cos = still ? 1.0f : std::cos(a), sin = still ? 0.0f : std::sin(a);
            if (sin != 0.0f || f >= 0.0f) head_list_pieces(image, cur, {0, cos, sin, {f, -1, 1}, p, 0}, list);
            if (f >= 0.0f) {
                strands.clear();
                strand_polys(p, strands);
                for (const uint32_t polygon : strands) list.push_back({polygon, 1, 0, {f, -1, 1}, p, 1});
            }
        } else if (made && (cur == 0 || cur >> 16 == 0x00F8) && ref != 0) {
            // One head part, tinted by its hair shade as a whole.
            const std::size_t k = f >= 0.0f ? std::size_t(std::min(6.0f * f, 5.0f)) : 0;
            const uint32_t polygon = part_polygon(image, image_word(image, uint64_t(rec) + head_part_at));
            if (polygon != 0) list.push_back({polygon, 1, 0, hair_shade_rows[k], p, 0});
        } else if (!made && rec != 0) {
            const head_piece plain{0, 1, 0, {-1, -1, 1}, -1, 0};
            const bool whole = in_image(image, rec, 0x76);
            const uint32_t h = whole ? image_u32(image, rec + head_pointer_at) : 0;
            if (whole && head_list_at(image, h)) {
                head_list_pieces(image, h, plain, list);
            } else if ((whole && h == 0) || (!whole && in_image(image, rec, 0x1A))) {
                head_piece piece = plain;
                piece.polygon = part_polygon(image, image_u32(image, rec + head_part_at));
                if (piece.polygon != 0) list.push_back(piece);
            }
            strands.clear();
            strand_polys(p, strands);
            for (const uint32_t polygon : strands) list.push_back({polygon, 1, 0, {-1, -1, 1}, -1, 1});
        }

        if (rec != head_record[pi]) {
            head_lists[pi].previous = std::move(head_lists[pi].current);
            head_fade_frames[pi] = 4;
            head_record[pi] = rec;
        }
        head_lists[pi].current = std::move(list);
    }

    // The first piece of a polygon wins within a list; the outgoing pieces
    // win over both while they fade.
    std::array<hash_map<uint32_t, head_piece>, 2> merged;
    for (std::size_t p = 0; p < 2; ++p) {
        for (const head_piece& piece : head_lists[p].current) merged[p].try_emplace(piece.polygon, piece);
        if (head_fade_frames[p] > 0) {
            --head_fade_frames[p];
            for (const head_piece& piece : head_lists[p].previous) merged[p][piece.polygon] = piece;
        }
    }
    head_pieces = std::move(merged[0]);
    for (const auto& [polygon, piece] : merged[1]) {
        if (head_pieces.contains(polygon))
            head_pieces_shared[polygon] = piece;
        else
            head_pieces.emplace(polygon, piece);
    }
}

} // namespace game::vf
