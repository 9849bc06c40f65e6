// Kept pictures: a copy of everything a picture reads from the machine,
// taken at the start of the machine frame that follows a presentation, so
// that the presented picture can be drawn again after the machine ran on
// (a paused game redrawn at another size, say). Nothing reads the copy in
// place: swap_still exchanges it with the live state and back.
#include <algorithm>

#include "board/model1.h"
#include "game/game_types.h"

namespace {

template <class T>
void swap_contents(std::vector<T>& a, std::vector<T>& b) {
    // In place: list and palette pointers point into the live buffers.
    if (a.size() == b.size()) std::swap_ranges(a.begin(), a.end(), b.begin());
}

} // namespace

void model1::keep_still() {
    ::kept_picture& k = kept_picture;
    k.valid = true;
    k.still_frame = frame_number;
    k.current = current_frame;
    k.previous = previous_frame;
    k.older = older_frame;
    k.cut_frame = cut_frame;
    k.sky_ring = sky_ring;
    k.line_scroll_ring = line_scroll_ring;
    k.tile_slides = tile_slides;
    k.tile_ram = tile_memory.tile_ram;
    // Characters change seldom and are the largest item.
    if (k.character_revision != tile_memory.character_changes ||
        k.character_ram.size() != tile_memory.character_ram.size()) {
        k.character_ram = tile_memory.character_ram;
        k.character_revision = tile_memory.character_changes;
    }
    k.palette = palette_colours;
    k.display_lists = display_lists;
    k.light_params = view->light_params;
    std::copy(std::begin(view->light), std::end(view->light), k.light.begin());
    k.specular_on = view->specular_on;
    const std::optional<uint32_t> boot = profile ? profile->boot_word : std::nullopt;
    if (boot && *boot + 4 <= work_ram.size()) std::copy_n(work_ram.begin() + *boot, 4, k.boot_word.begin());
    k.wide_next = wide_next;
    k.active_sky = active_sky;
    k.sky_offset = sky_offset;
    k.sky_found_x = sky_found_x;
}

void model1::swap_still() {
    ::kept_picture& k = kept_picture;
    if (!k.valid) return;
    std::swap(frame_number, k.still_frame);
    std::swap(current_frame, k.current);
    std::swap(previous_frame, k.previous);
    std::swap(older_frame, k.older);
    std::swap(cut_frame, k.cut_frame);
    std::swap(sky_ring, k.sky_ring);
    std::swap(line_scroll_ring, k.line_scroll_ring);
    std::swap(tile_slides, k.tile_slides);
    swap_contents(tile_memory.tile_ram, k.tile_ram);
    if (k.character_revision != tile_memory.character_changes) swap_contents(tile_memory.character_ram, k.character_ram);
    swap_contents(palette_colours, k.palette);
    for (size_t l = 0; l < 2; ++l) swap_contents(display_lists[l], k.display_lists[l]);
    std::swap(view->light_params, k.light_params);
    for (size_t i = 0; i < 3; ++i) std::swap(view->light[i], k.light[i]);
    std::swap(view->specular_on, k.specular_on);
    const std::optional<uint32_t> boot = profile ? profile->boot_word : std::nullopt;
    if (boot && *boot + 4 <= work_ram.size())
        std::swap_ranges(work_ram.begin() + *boot, work_ram.begin() + *boot + 4, k.boot_word.begin());
    std::swap(wide_next, k.wide_next);
    std::swap(active_sky, k.active_sky);
    std::swap(sky_offset, k.sky_offset);
    std::swap(sky_found_x, k.sky_found_x);

    // The planes and every cache were made from the other state: all of it
    // is decoded and drawn afresh. Whichever characters the copy now holds,
    // it no longer matches a live revision.
    tile_memory.mark_everything_changed();
    k.character_revision = ~uint64_t{0};
    ++palette_revision;
    screen_revision = ~uint64_t{0};
    layer_revisions.fill(~uint64_t{0});
}
