/*
 * Builds the Display pages from a host's record. make_display_menu checks `push` and `back_item`,
 * moves the record into shared ownership and fills the sub-pages by pairing constant row
 * descriptions with the record's callbacks; make_display_root then puts the root page over them.
 * The finished rows and summaries keep the record alive after the call returns. No setting's value
 * is stored here: rows and summaries ask the host's getters whenever they are read. A missing
 * callback is found while the pages are built, unless the record's flags leave its row out.
 */
#include "menu/display_menu.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace {

using actions = display_menu_actions;

// One setting row: its texts and the record's getter and handler for it.
struct setting_row {
    const char* label;
    const char* help;
    // Pointers to members, so a description can be constexpr and exist before any record does;
    // setting() applies them to the record it is given. For `gamma_row` they pick `gamma_value`
    // and `gamma_change`.
    actions::getter actions::*value;
    actions::handler actions::*change;
    const char* name;  // the pair's name, for the refusal of a record without it
};

constexpr setting_row render_scale{
    "Render scale",
    "How sharp the 3D is. 1x is the original arcade resolution; higher is sharper but needs a faster computer. (F5)",
    &actions::render_scale_value, &actions::render_scale_change, "render_scale"};
constexpr setting_row antialiasing{
    "Antialiasing",
    "Smooths jagged edges on the 3D. Low smooths the edges for little cost; 2x and 3x draw the 3D larger and look "
    "cleanest, but take a lot more power (lower the render scale if the game slows down).",
    &actions::antialiasing_value, &actions::antialiasing_change, "antialiasing"};
constexpr setting_row renderer{
    "3D renderer",
    "Which draws the 3D: the CPU, or the graphics card (GPU). Auto uses the GPU whenever it works here (the CPU if it "
    "can't).",
    &actions::renderer_value, &actions::renderer_change, "renderer"};
constexpr setting_row graphics_driver{
    "Graphics driver", "Choose which graphics driver the GPU uses. Takes effect the next time the game starts.",
    &actions::graphics_driver_value, &actions::graphics_driver_change, "graphics_driver"};
// The null help makes setting() use its third argument, because this text contains the host's
// `shape_help` and can only be put together at run time.
constexpr setting_row picture_shape{"Picture shape", nullptr,  // help: see picture_shape_help
                                    &actions::picture_shape_value, &actions::picture_shape_change, "picture_shape"};
constexpr setting_row frame_rate{
    "Frame rate",
    "30 FPS is original arcade motion, with no interpolation. 60 and 120 FPS add interpolated pictures without "
    "changing game speed or sound. Higher rates need more power and a fast enough display.",
    &actions::frame_rate_value, &actions::frame_rate_change, "frame_rate"};
constexpr setting_row fullscreen{"Fullscreen", "Play fullscreen or in a window. (F11, F or Alt+Enter)",
                                 &actions::fullscreen_value, &actions::fullscreen_change, "fullscreen"};
constexpr setting_row background_filter{
    "Background filter",
    "Smooth softens the stage backgrounds so they don't look blocky when enlarged. Off keeps their original pixels. "
    "Only matters above 1x.",
    &actions::background_filter_value, &actions::background_filter_change, "background_filter"};
constexpr setting_row screen_filter{
    "Screen filter",
    "Scanlines adds the dark lines between the arcade monitor's rows. CRT adds those, the monitor's red, green and "
    "blue stripes, and slightly darker corners. The lines need a large window or fullscreen to show.",
    &actions::screen_filter_value, &actions::screen_filter_change, "screen_filter"};
constexpr setting_row monitor_colours{
    "CRT colours", "The colours as an arcade monitor showed them. Off keeps the game's original colours.",
    &actions::monitor_colours_value, &actions::monitor_colours_change, "monitor_colours"};
constexpr setting_row brightness{"Brightness", "The picture's brightness; 100% is the game's own.",
                                 &actions::brightness_value, &actions::brightness_change, "brightness"};
constexpr setting_row gamma_row{"Gamma", "The middle tones; 100% is the game's own.", &actions::gamma_value,
                            &actions::gamma_change, "gamma"};
constexpr setting_row show_fps{"Show FPS", "Shows the frame rate in the top right corner.", &actions::show_fps_value,
                               &actions::show_fps_change, "show_fps"};
constexpr setting_row free_camera{
    "Free camera", "Fly around the picture without changing the game's state or controls. (F4)",
    &actions::free_camera_value, &actions::free_camera_change, "free_camera"};

// Ends in a space because `shape_help` is joined on directly. "(F6)" then follows without one, so
// a `shape_help` that isn't empty has to bring its own closing space.
constexpr const char* shape_help_start = "Fit the window fills any screen shape. The other shapes add black bars to "
                                         "keep their shape; 4:3 is the original arcade screen. ";

[[noreturn]] void refuse(const std::string& field) {
    throw std::invalid_argument("display menu: the record has no " + field);
}

// A setting row whose callbacks share the record.
menu_item setting(const std::shared_ptr<actions>& record, const setting_row& r, std::string help = {}) {
    // An empty std::function would throw only when the row is drawn or changed, so both are tested
    // while the page is built. The pair's name completes the message: a record without the gamma
    // getter is refused with "gamma_value".
    if (!(record.get()->*r.value)) refuse(std::string(r.name) + "_value");
    if (!(record.get()->*r.change)) refuse(std::string(r.name) + "_change");
    menu_item row;
    row.label = r.label;
    row.help = r.help ? r.help : std::move(help);
    // Both lambdas hold the shared pointer and look the callback up at each call. Copies of a page
    // therefore share one record, which lives until the last row or summary using it is gone.
    row.value = [record, f = r.value] { return ((*record).*f)(); };
    row.change = [record, f = r.change](int step) { ((*record).*f)(step); };
    return row;
}

menu_page page_titled(const char* title) {
    menu_page page;
    page.title = title;
    return page;
}

// Moves the host's rows to the end of a page in their order. The source is emptied as well,
// because the record lives on in the row callbacks and would otherwise keep the moved-from items.
void append(std::vector<menu_item>& rows, std::vector<menu_item>&& extra) {
    for (menu_item& row : extra) rows.push_back(std::move(row));
    extra.clear();
}

menu_item root_row(const char* label, std::string help, std::function<std::string()> summary,
                   std::function<void(menu_page)> push, menu_page page) {
    menu_item row;
    row.label = label;
    row.help = std::move(help);
    // The summary takes the place of a value and `change` stays unset, so the row shows its text
    // without arrows and activating it opens the page.
    row.value = std::move(summary);
    // The lambda isn't mutable, so its captured page is const and push() gets a copy; the original
    // stays whole for the next activation.
    row.activate = [push = std::move(push), page = std::move(page)] { push(page); };
    return row;
}

} // namespace

// Works on finished pages and needs no record, so a host can call it with sub-pages of its own.
// `back_item` is called during the build and `push` on activation; both must be set. An empty
// summary just gives a row without a value.
menu_page make_display_root(menu_page picture, menu_page quality, menu_page screen,
                            std::function<void(menu_page)> push, const std::function<menu_item()>& back_item,
                            std::function<std::string()> picture_summary,
                            std::function<std::string()> quality_summary,
                            std::function<std::string()> screen_summary, std::string picture_help) {
    menu_page root = page_titled("Display");
    root.items.push_back(root_row("Picture", std::move(picture_help), std::move(picture_summary), push,
                                  std::move(picture)));
    root.items.push_back(root_row(
        "Quality", "Render scale, antialiasing, renderer, LOD, draw distance, ray tracing and background filtering.",
        std::move(quality_summary), push, std::move(quality)));
    // The last use of `push`, so it is moved here; the two rows above had to copy it.
    root.items.push_back(root_row("Screen filter and colours", "Screen filter, CRT colours, brightness and gamma.",
                                  std::move(screen_summary), std::move(push), std::move(screen)));
    root.items.push_back(back_item());
    return root;
}

menu_page make_display_menu(display_menu_actions given) {
    // These two belong to no setting row, so setting() would not notice their absence.
    if (!given.back_item) refuse("back_item");
    if (!given.push) refuse("push");
    // From here on the rows share this record, and `a` is only a short name for it. Whatever is
    // moved out of `a` below is gone for the callbacks too, so only the extra rows are taken.
    const auto record = std::make_shared<actions>(std::move(given));
    actions& a = *record;

    menu_page picture = page_titled("Picture");
    picture.items.push_back(setting(record, picture_shape, shape_help_start + a.shape_help + "(F6)"));
    append(picture.items, std::move(a.picture_extras));
    picture.items.push_back(setting(record, frame_rate));
    // A row left out by its flag never reaches setting(), so a host that clears the flag may leave
    // that getter and handler empty.
    if (a.has_show_fps) picture.items.push_back(setting(record, show_fps));
    picture.items.push_back(setting(record, fullscreen));
    if (a.after_fullscreen) {
        picture.items.push_back(std::move(*a.after_fullscreen));
        // A moved-from optional still counts as filled, so it is reset to keep the spent item out
        // of the long-lived record.
        a.after_fullscreen.reset();
    }
    if (a.has_free_camera) picture.items.push_back(setting(record, free_camera));
    picture.items.push_back(a.back_item());

    menu_page quality = page_titled("Quality");
    quality.items.push_back(setting(record, render_scale));
    quality.items.push_back(setting(record, antialiasing));
    quality.items.push_back(setting(record, renderer));
    if (a.has_graphics_driver) quality.items.push_back(setting(record, graphics_driver));
    append(quality.items, std::move(a.quality_extras));
    if (a.has_background_filter) quality.items.push_back(setting(record, background_filter));
    quality.items.push_back(a.back_item());

    menu_page screen = page_titled("Screen filter and colours");
    // The order of this list is the order of the rows on the page.
    for (const setting_row* r : {&screen_filter, &monitor_colours, &brightness, &gamma_row})
        screen.items.push_back(setting(record, *r));
    screen.items.push_back(a.back_item());

    // The summaries read the getters of the moment, each time the root row is shown.
    auto picture_summary = [record] {
        // These getters can be called without a test: their rows are on the page in every case, so
        // setting() has already refused a record that lacks one. The same holds for the other two
        // summaries.
        return record->picture_shape_value() + ", " + record->frame_rate_value() + ", " + record->fullscreen_value();
    };
    auto quality_summary = [record] {
        return record->render_scale_value() + ", AA " + record->antialiasing_value() + ", " + record->renderer_value();
    };
    auto screen_summary = [record] {
        std::string text = record->screen_filter_value();
        // The getters' texts are compared, not numbers, so a host must return exactly "Off" and
        // "100%" for the unchanged state. With "CRT", "Off", "100%" and a gamma of "110%" the
        // summary is "CRT, tuned".
        if (const std::string colours = record->monitor_colours_value(); colours != "Off") text += ", " + colours;
        // Gamma is asked only while the brightness is the game's own.
        if (record->brightness_value() != "100%" || record->gamma_value() != "100%") text += ", tuned";
        return text;
    };
    std::string picture_help = a.has_free_camera ? "Picture shape, frame rate, fullscreen and free camera."
                                                 : "Picture shape, frame rate and fullscreen.";
    return make_display_root(std::move(picture), std::move(quality), std::move(screen), a.push, a.back_item,
                             std::move(picture_summary), std::move(quality_summary), std::move(screen_summary),
                             std::move(picture_help));
}
