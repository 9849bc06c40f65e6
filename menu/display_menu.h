#pragma once
// The Display menu: a root page and its Picture, Quality and Screen filter
// and colours pages, built from one record a host fills. The builder owns
// the layout (which rows, their order, texts and summaries); the host owns
// what each setting is, through a value getter and a change handler per row.
#include "menu/menu_item.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct display_menu_actions {
    using getter = std::function<std::string()>;
    using handler = std::function<void(int)>;

    std::function<void(menu_page)> push;   // shows a page on top of the open menu
    std::function<menu_item()> back_item;  // the row that leads back; called once per page
    std::string shape_help;                // placed before "(F6)" in the Picture shape help

    getter render_scale_value, antialiasing_value, renderer_value, graphics_driver_value, picture_shape_value,
        frame_rate_value, fullscreen_value, background_filter_value, screen_filter_value, monitor_colours_value,
        brightness_value, gamma_value, show_fps_value, free_camera_value;
    handler render_scale_change, antialiasing_change, renderer_change, graphics_driver_change, picture_shape_change,
        frame_rate_change, fullscreen_change, background_filter_change, screen_filter_change, monitor_colours_change,
        brightness_change, gamma_change, show_fps_change, free_camera_change;

    bool has_graphics_driver = false;
    bool has_background_filter = false;
    bool has_show_fps = true;
    bool has_free_camera = true;
    std::vector<menu_item> picture_extras;  // after Picture shape
    std::vector<menu_item> quality_extras;  // after the renderer rows
    std::optional<menu_item> after_fullscreen;
};

// The root "Display" page; its rows push the three sub-pages. Calls
// `back_item` four times and nothing else of the record. Every callback a
// built row needs must be set: a record without one is refused here
// (std::invalid_argument naming the field), not in the middle of the menu.
menu_page make_display_menu(display_menu_actions actions);

// The root page over the three finished sub-pages; each root row pushes a
// fresh copy of its page every time it is activated.
menu_page make_display_root(menu_page picture, menu_page quality, menu_page screen,
                            std::function<void(menu_page)> push, const std::function<menu_item()>& back_item,
                            std::function<std::string()> picture_summary,
                            std::function<std::string()> quality_summary,
                            std::function<std::string()> screen_summary, std::string picture_help);
