// The menu view: set-up, the page stack, the rows' markup, selection and the
// row actions. Row callbacks are copied before they run, because a callback
// may push, replace or pop pages or close the menu, which destroys its row.
#include "menu/game_menu.h"

#include "lib/rml/markup.h"
#include "menu/menu_backend.h"

#include <cstdio>
#include <optional>

// Info rows can't be selected. A page that is empty or has nothing but info rows still gives 0, so
// callers test the index with valid_row() before they use it.
int first_selectable(const menu_page& page) {
    for (size_t k = 0; k < page.items.size(); ++k)
        if (!page.items[k].info) return static_cast<int>(k);
    return 0;
}

std::string menu_escape(const std::string& text) { return Rml::escape_markup(text); }

Rml::Element* menu_element(Rml::ElementDocument* document, const char* id) {
    return document ? document->GetElementById(id) : nullptr;
}

// Does nothing when the document isn't loaded or has no such element. The markup is parsed as it
// stands, so plain text has to go through menu_escape() first.
void set_markup(Rml::ElementDocument* document, const char* id, const std::string& markup) {
    if (Rml::Element* e = menu_element(document, id)) e->SetInnerRML(markup);
}

namespace {

constexpr const char* face_files[] = {"BarlowCondensed-Medium.ttf", "BarlowCondensed-SemiBold.ttf",
                                      "BarlowCondensed-BoldItalic.ttf"};

// Checks only that the row exists on the top page; an info row passes, and select() and move()
// test for that themselves.
bool valid_row(const game_menu& m, int index) {
    return !m.pages.empty() && index >= 0 && index < static_cast<int>(m.pages.back().items.size());
}

// Must spell ids as rebuild() writes them, since select() and scroll_selected() find a row's
// element by this id.
std::string row_id(int index) { return "r" + std::to_string(index); }

} // namespace

game_menu::game_menu() : backend(std::make_unique<menu_backend>()) {}

game_menu::~game_menu() {
    // A running capture is dropped without its cancel callback. The body runs before the members
    // are destroyed, so the callbacks and pages cleared below release what they captured while the
    // rest of the menu still exists.
    if (text_capture && backend->window && !SDL_StopTextInput(backend->window))
        std::fprintf(stderr, "menu: cannot stop text input: %s\n", SDL_GetError());
    text_capture = false;
    if (backend->context) {
        Rml::RemoveContext("menu");
        Rml::Shutdown();
    }
    capture_handler = nullptr;
    capture_cancel = nullptr;
    pages.clear();
    // RmlUi keeps a bare pointer to the render interface and needs it until Shutdown, so it is
    // detached last, and only if it is still this menu's own.
    if (backend->render && Rml::GetRenderInterface() == backend->render.get()) Rml::SetRenderInterface(nullptr);
}

bool game_menu::init(SDL_Window* window, SDL_Renderer* renderer, const std::string& assets) {
    backend->window = window;
    backend->renderer = renderer;
    // On a repeated init the old interface is freed by the next assignment, so RmlUi must let go
    // of it first.
    if (backend->render && Rml::GetRenderInterface() == backend->render.get()) Rml::SetRenderInterface(nullptr);
    backend->render = std::make_unique<Rml::RenderInterface_SDL>(renderer);
    Rml::SetRenderInterface(backend->render.get());
    if (!renderer || !Rml::Initialise()) return false;
    for (const char* face : face_files)
        if (!Rml::LoadFontFace(assets + "/fonts/" + face)) return false;
    int w = 0, h = 0;
    if (window) SDL_GetWindowSizeInPixels(window, &w, &h);
    backend->context = Rml::CreateContext("menu", {w, h});
    if (!backend->context) return false;
    backend->menu = backend->context->LoadDocument(assets + "/ui/menu.rml");
    if (!backend->menu) return false;
    // The overlay is optional: init() succeeds without it, and overlay_ready() tells whether it
    // loaded.
    backend->overlay = backend->context->LoadDocument(assets + "/ui/overlay.rml");
    backend->listener.menu = this;
    // Listening on the document is enough because these events bubble up from the rows. rebuild()
    // replaces the row elements, and listeners on them would be lost each time.
    backend->menu->AddEventListener("mouseover", &backend->listener);
    backend->menu->AddEventListener("click", &backend->listener);
    return true;
}

bool game_menu::ready() const { return backend->menu != nullptr; }

bool game_menu::overlay_ready() const { return backend->overlay != nullptr; }

void game_menu::set_footer(const std::string& text) { set_markup(backend->menu, "ver", menu_escape(text)); }

// A running capture's prompt goes first, then the selected row's help, then the page's own. With
// no page open the note is emptied.
void game_menu::show_help() {
    std::string line;
    if (capture_handler) {
        line = "<span class=\"key\">" + menu_escape(capture_prompt) + "</span>";
    } else if (!pages.empty()) {
        const menu_page& page = pages.back();
        line = valid_row(*this, selected) && !page.items[static_cast<size_t>(selected)].help.empty()
                   ? menu_escape(page.items[static_cast<size_t>(selected)].help)
                   : menu_escape(page.help);
    }
    set_markup(backend->menu, "note", line);
}

void game_menu::scroll_selected() {
    Rml::Element* row = menu_element(backend->menu, row_id(selected).c_str());
    if (!row) return;
    // The rows may have just been replaced, so the layout is brought up to date before their
    // positions are used for scrolling.
    backend->menu->UpdateDocument();
    row->ScrollIntoView({Rml::ScrollAlignment::Nearest, Rml::ScrollAlignment::Nearest, Rml::ScrollBehavior::Instant});
}

// Writes the whole top page anew, asking each row for its value and error. Those callbacks run
// while the loop holds references into the page, so they must not push, pop or replace pages.
void game_menu::rebuild() {
    if (!backend->menu) return;
    std::string crumb;
    // Starts at 1 to leave out the root page's title: with "Main", "Display" and "Quality" open it
    // reads "Display  /  Quality".
    for (size_t k = 1; k < pages.size(); ++k) {
        if (k > 1) crumb += "  /  ";
        crumb += menu_escape(pages[k].title);
    }
    set_markup(backend->menu, "crumb", crumb);

    std::string rows;
    if (!pages.empty()) {
        const auto& items = pages.back().items;
        for (size_t k = 0; k < items.size(); ++k) {
            const menu_item& row = items[k];
            const int n = static_cast<int>(k);
            rows += "<div class=\"row";
            if (row.info) rows += " info";
            if (row.heading) rows += " heading";
            if (row.sub) rows += " sub";
            if (row.separated) rows += " separated";
            if (row.value) rows += " with-value";
            if (n == selected) rows += " selected";
            rows += "\" id=\"r" + std::to_string(n) + "\"><span class=\"label\">" + menu_escape(row.label) + "</span>";
            if (row.value) {
                // While a capture runs, the selected row shows its value without arrows.
                const bool arrows = row.change && !(capture_handler && n == selected);
                rows += "<span class=\"value\">";
                if (arrows) rows += "<span class=\"arrow back\">&lt;&nbsp;&nbsp;</span>";
                rows += menu_escape(row.value());
                if (arrows) rows += "<span class=\"arrow\">&nbsp;&nbsp;&gt;</span>";
                rows += "</span>";
            }
            rows += "</div>";
            if (row.error) {
                // The error line gets no id and isn't counted, so the row ids still match the
                // indexes into `items`.
                const std::string error = row.error();
                if (!error.empty())
                    rows += "<div class=\"row info error\"><span class=\"label\">" + menu_escape(error) + "</span></div>";
            }
        }
    }
    set_markup(backend->menu, "rows", rows);
    scroll_selected();
    show_help();
}

void game_menu::open(menu_page page, bool paused) {
    if (toast_deadline) {
        // Sets a running toast aside while the menu opens: its remaining time goes to
        // `toast_pending` in seconds and the deadline to 0, meaning none. A deadline of 5000 at
        // time 3500 leaves 1.5. The comparison comes first because the unsigned difference would
        // wrap for a deadline already past.
        const uint64_t t = now();
        if (t < toast_deadline) {
            toast_pending = static_cast<double>(toast_deadline - t) / 1000.0;
            toast_deadline = 0;
        } else {
            toast("", 4, toast_side::standard);
        }
    }
    if (!backend->menu) return;
    set_markup(backend->menu, "title", paused ? "PAUSED" : "MENU");
    pages.clear();
    pages.push_back(std::move(page));
    // close() leaves this list as it was, so old entries are dropped here.
    saved_selections.clear();
    selected = first_selectable(pages.back());
    rebuild();
    backend->menu->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto, Rml::ScrollFlag::Auto);
    is_open = true;
    update_visibility();
    SDL_ShowCursor();
}

// Keeps one saved selection for each page below the top one, which pop() takes back in reverse
// order.
void game_menu::push(menu_page page) {
    saved_selections.push_back(selected);
    pages.push_back(std::move(page));
    selected = first_selectable(pages.back());
    rebuild();
}

void game_menu::end_capture(bool call_cancel) {
    stop_text_capture();
    // Cleared before the cancel callback runs, so that callback finds no capture active and can
    // start one that isn't wiped afterwards.
    capture_handler = nullptr;
    // Taken out first: the cancel callback may start another capture or close the menu.
    std::function<void()> cancel = std::move(capture_cancel);
    capture_cancel = nullptr;
    if (call_cancel && cancel) cancel();
}

// The capture ends first, and its cancel callback may change the stack, so the number of pages is
// read only after it. Popping the last page closes the menu.
void game_menu::pop() {
    end_capture(true);
    if (pages.size() >= 2) {
        pages.pop_back();
        selected = saved_selections.empty() ? 0 : saved_selections.back();
        if (!saved_selections.empty()) saved_selections.pop_back();
        rebuild();
    } else {
        close();
    }
}

// The depth stays the same, so the saved selections are left alone. An index that is out of range
// or on an info row falls back to the first selectable row.
void game_menu::replace(menu_page page, int index) {
    if (pages.empty()) return;
    pages.back() = std::move(page);
    const auto& items = pages.back().items;
    selected = index >= 0 && index < static_cast<int>(items.size()) && !items[static_cast<size_t>(index)].info
                   ? index
                   : first_selectable(pages.back());
    if (is_open) rebuild();
}

// Refuses when the menu is closed, a capture is running or another page is on top, judged by
// title. The selection follows the row's label, not its index: with "Gamma" selected at 3 and a
// row added above it, 4 is selected. Among equal labels the first wins; a vanished one leads back
// to the top.
bool game_menu::update_page(menu_page page) {
    if (!is_open || capture_handler || pages.empty() || pages.back().title != page.title) return false;
    const std::string label = valid_row(*this, selected) ? pages.back().items[static_cast<size_t>(selected)].label : "";
    int index = 0;
    for (size_t k = 0; k < page.items.size(); ++k) {
        if (!page.items[k].info && page.items[k].label == label) {
            index = static_cast<int>(k);
            break;
        }
    }
    replace(std::move(page), index);
    return true;
}

void game_menu::refresh() {
    if (is_open) rebuild();
}

void game_menu::close() {
    if (!backend->menu) return;
    // The cancel callback still sees the pages and an open menu. Clearing the pages below destroys
    // their rows, so a caller must not use a reference to one afterwards.
    end_capture(true);
    backend->menu->Hide();
    is_open = false;
    update_visibility();
    pages.clear();
    SDL_HideCursor();
}

void game_menu::select(int index) {
    if (!valid_row(*this, index) || pages.back().items[static_cast<size_t>(index)].info || index == selected) return;
    // Moves the highlight by class alone, without a rebuild, so no value callback runs when the
    // selection moves.
    if (Rml::Element* old = menu_element(backend->menu, row_id(selected).c_str())) old->SetClass("selected", false);
    selected = index;
    if (Rml::Element* row = menu_element(backend->menu, row_id(selected).c_str())) row->SetClass("selected", true);
    scroll_selected();
    show_help();
}

void game_menu::move(int delta) {
    if (pages.empty() || pages.back().items.empty()) return;
    const auto& items = pages.back().items;
    const int count = static_cast<int>(items.size());
    int i = selected;
    for (int tries = 0; tries < count; ++tries) {
        // The remainder of a negative number is negative in C++, hence the second step: from row 0
        // of 5 with delta -1 it gives -1, then 4. Info rows are passed over, and `tries` ends the
        // search on a page that has no others.
        i = ((i + delta) % count + count) % count;
        if (!items[static_cast<size_t>(i)].info) {
            select(i);
            return;
        }
    }
}

void game_menu::change(int delta) {
    if (!valid_row(*this, selected)) return;
    auto step = pages.back().items[static_cast<size_t>(selected)].change;
    if (!step) return;
    step(delta);
    // The handler may have closed the menu, so the page is redrawn only if it is still open.
    if (is_open) rebuild();
}

void game_menu::clear() {
    if (!valid_row(*this, selected)) return;
    auto run = pages.back().items[static_cast<size_t>(selected)].clear;
    if (!run) return;
    run();
    if (is_open) rebuild();
}

void game_menu::activate() {
    if (!valid_row(*this, selected)) return;
    const menu_item& row = pages.back().items[static_cast<size_t>(selected)];
    if (row.activate) {
        // `row` refers into the page stack and may dangle once the callback returns, so nothing
        // below reads it again.
        auto run = row.activate;
        run();
        if (is_open) rebuild();
    } else if (row.change) {
        change(+1);
    }
}

// Lets a click go round the choices even if the handler stops at the ends. With 1x, 2x and 3x, a
// click forward at 3x changes nothing, so it steps back through 2x to 1x and returns when the text
// no longer changes. The handler runs for every value passed on the way.
void game_menu::click_change(int delta) {
    // nullopt stands for "the row is gone", unequal to every value text.
    const auto value_text = [this]() -> std::optional<std::string> {
        if (!valid_row(*this, selected)) return std::nullopt;
        const menu_item& row = pages.back().items[static_cast<size_t>(selected)];
        return row.value ? row.value() : std::string();
    };
    const auto before = value_text();
    change(delta);
    if (value_text() != before) return;
    // At an end of its choices: run the value back to the other end.
    delta = -delta;
    // The limit ends the run for a handler that has no end in this direction and keeps giving new
    // values.
    for (int k = 0; k < 64; ++k) {
        const auto from = value_text();
        if (!from) return;
        change(delta);
        if (value_text() == from) return;
    }
}

// Replaces any earlier capture without calling its cancel. Only the note is redrawn; the selected
// row loses its arrows at the next rebuild, which activate() does after its callback.
void game_menu::capture(std::string prompt, std::function<bool(SDL_Event const&)> handler, std::function<void()> cancel) {
    capture_prompt = std::move(prompt);
    capture_handler = std::move(handler);
    capture_cancel = std::move(cancel);
    show_help();
}

bool game_menu::capture_text(std::string prompt, std::function<bool(SDL_Event const&)> handler,
                             std::function<void()> cancel) {
    // Started before anything is stored, so on failure the capture state is unchanged and neither
    // callback is kept or called.
    if (!SDL_StartTextInput(backend->window)) {
        std::fprintf(stderr, "menu: cannot start text input: %s\n", SDL_GetError());
        return false;
    }
    text_capture = true;
    capture(std::move(prompt), std::move(handler), std::move(cancel));
    return true;
}

void game_menu::stop_text_capture() {
    if (!text_capture) return;
    if (!SDL_StopTextInput(backend->window)) std::fprintf(stderr, "menu: cannot stop text input: %s\n", SDL_GetError());
    // Cleared even if SDL reports a failure, so stopping is tried once per capture. A capture
    // without text input leaves the flag false, which lets end_capture() call this every time.
    text_capture = false;
}
