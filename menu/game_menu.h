#pragma once
// The in-game menu and on-screen overlay of a host's main window: a stack of
// pages drawn over the game picture, driven by keyboard, mouse and gamepad,
// with captures of keys and buttons for bindings; and the overlay's
// frame-rate text, toasts, notice line and replay bar. Main thread only.
#include "menu/menu_item.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct menu_backend;

class game_menu {
public:
    enum class toast_side { standard = 0, left = 1 };
    enum class notice_style { plain = 0, notification = 1, progress = 2 };

    game_menu();
    ~game_menu();
    game_menu(const game_menu&) = delete;
    game_menu& operator=(const game_menu&) = delete;

    // Starts the document layer on the renderer, loads the faces from
    // assets + "/fonts/" and the documents "/ui/menu.rml" and "/ui/overlay.rml".
    bool init(SDL_Window* window, SDL_Renderer* renderer, const std::string& assets);
    bool ready() const;
    // Whether the overlay (frame rate, toasts, notices) loaded with the menu.
    bool overlay_ready() const;
    void set_footer(const std::string& text);

    void open(menu_page page, bool paused);
    void push(menu_page page);
    void pop();
    void replace(menu_page page, int selected);
    bool update_page(menu_page page);
    void refresh();
    void close();

    void select(int index);
    void move(int delta);
    void change(int delta);
    void click_change(int delta);
    void activate();
    void clear();

    void capture(std::string prompt, std::function<bool(SDL_Event const&)> handler, std::function<void()> cancel);
    bool capture_text(std::string prompt, std::function<bool(SDL_Event const&)> handler, std::function<void()> cancel);
    void stop_text_capture();

    void set_fps(const std::string& text);
    // The frame-rate element's text as the overlay last drew it: empty when
    // the overlay or the element is hidden.
    std::string shown_fps_text();
    bool set_notice(const std::string& text, bool over_menu, notice_style style);
    bool set_replay_progress(double fraction, const std::string& marker_text, const std::string& elapsed_text,
                             const std::string& duration_text);
    void toast(const std::string& text, double seconds, toast_side side);
    void render();

    bool handle_event(SDL_Event const& event);

    std::unique_ptr<menu_backend> backend;
    bool is_open = false;
    std::string fps_text;
    std::string notice_text;
    bool notice_over_menu = false;
    notice_style notice_kind = notice_style::plain;
    uint64_t toast_deadline = 0;  // SDL milliseconds; 0: no running toast
    double toast_pending = 0;     // seconds still to show once the menu is closed
    std::vector<menu_page> pages;
    std::vector<int> saved_selections;
    int selected = 0;
    int stick_x = 0;
    int stick_y = 0;
    std::function<bool(SDL_Event const&)> capture_handler;
    std::function<void()> capture_cancel;
    std::string capture_prompt;
    bool text_capture = false;
    // The toast timer's clock in milliseconds: SDL's tick count; tests set their own.
    std::function<uint64_t()> now = [] { return SDL_GetTicks(); };

    // ---- the menu's own files ------------------------------------------------
    void rebuild();
    void show_help();
    void scroll_selected();
    void update_visibility();
    void end_capture(bool call_cancel);
    void hand_to_capture(SDL_Event const& event);
    void run_toast_timer();
};

// Text placed into markup: "&", "<" and ">" as references.
std::string menu_escape(const std::string& text);
// The lowest index of a row that isn't `info`, or 0 when there is none.
int first_selectable(const menu_page& page);
