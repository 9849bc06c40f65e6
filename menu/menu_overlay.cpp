// The overlay: frame-rate text, toasts, the notice line and the replay bar,
// which element shows when, the toast timer, and drawing both documents over
// the picture.
#include "menu/game_menu.h"
#include "menu/menu_backend.h"

#include <cmath>
#include <cstdio>

namespace {

// set_replay_progress looks these ids up and returns false if one is missing, so the two must
// change together.
constexpr const char* replay_bar =
    "<div id=\"replay-elapsed\"></div><div id=\"replay-track\"><div id=\"replay-fill\"></div>"
    "<div id=\"replay-marker\"></div></div><div id=\"replay-duration\"></div>";

// A missing document or element is skipped silently, because menu_element returns nullptr for
// both.
void set_visible(Rml::ElementDocument* document, const char* id, bool visible) {
    if (Rml::Element* e = menu_element(document, id)) e->SetProperty("visibility", visible ? "visible" : "hidden");
}

// Empty text gives no span at all, so the element is left without content.
std::string span(const std::string& text) { return text.empty() ? std::string() : "<span>" + menu_escape(text) + "</span>"; }

// For example, 0.25 becomes "25.0000%". The buffer is ample for the 0 to 1 range that
// set_replay_progress lets through.
std::string percent(double fraction) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f%%", fraction * 100.0);
    return text;
}

std::string pixels(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fpx", static_cast<double>(value));
    return text;
}

} // namespace

// Decides from the stored state alone which elements show, so whatever changes is_open, a text or
// the toast deadline has to call it afterwards.
void game_menu::update_visibility() {
    Rml::ElementDocument* overlay = backend->overlay;
    if (!overlay) return;
    set_visible(overlay, "fps", !is_open && !fps_text.empty());
    set_visible(overlay, "toast", !is_open);
    set_visible(overlay, "notice", !is_open || notice_over_menu);
    // With the menu open, only a non-empty notice marked notice_over_menu keeps the overlay
    // document up; frame rate and toasts give way to the menu.
    const bool placed = notice_text.empty() ? !is_open : (!is_open || notice_over_menu);
    const bool something = !fps_text.empty() || !notice_text.empty() || toast_deadline != 0;
    if (placed && something) overlay->Show();
    else overlay->Hide();
}

void game_menu::set_fps(const std::string& text) {
    // Unchanged text returns early, which spares the markup and layout work when the same figure
    // is set again.
    if (!backend->overlay || text == fps_text) return;
    fps_text = text;
    set_markup(backend->overlay, "fps", menu_escape(text));
    update_visibility();
}

std::string game_menu::shown_fps_text() {
    Rml::ElementDocument* overlay = backend->overlay;
    Rml::Element* fps = menu_element(overlay, "fps");
    // Either the whole document or just this element can be hidden, so both are tested.
    if (!overlay || !fps || !overlay->IsShown() || !fps->IsVisible()) return {};
    // The element's laid-out lines, as the painter draws them.
    std::string text;
    for (const Rml::text_run& run : fps->runs) {
        // Hidden or fully transparent runs leave nothing on screen and are left out. The rest are
        // joined by spaces: "60" and "fps" give "60 fps".
        if (!run.owner->style.visible || !run.owner->style.colour.alpha) continue;
        if (!text.empty()) text += ' ';
        text += run.text;
    }
    return text;
}

bool game_menu::set_notice(const std::string& text, bool over_menu, notice_style style) {
    Rml::Element* notice = menu_element(backend->overlay, "notice");
    if (!notice) return false;
    // An unchanged notice still reports success; false is kept for an overlay without a notice
    // element.
    if (text == notice_text && over_menu == notice_over_menu && style == notice_kind) return true;
    notice_text = text;
    notice_over_menu = over_menu;
    notice_kind = style;
    notice->SetClass("notification", style == notice_style::notification);
    notice->SetClass("progress", style == notice_style::progress);
    notice->SetInnerRML(span(text));
    update_visibility();
    return true;
}

bool game_menu::set_replay_progress(double fraction, const std::string& marker_text, const std::string& elapsed_text,
                                    const std::string& duration_text) {
    // Everything is checked before the first change, so a rejected call leaves the notice as it
    // was. NaN needs the isfinite test, since it would pass both comparisons.
    if (!backend->overlay || !std::isfinite(fraction) || fraction < 0 || fraction > 1 || marker_text.empty() ||
        elapsed_text.empty() || duration_text.empty())
        return false;
    Rml::Element* notice = menu_element(backend->overlay, "notice");
    if (!notice) return false;
    // The bar's markup is written only on the switch to the progress style. Later calls keep its
    // elements and update their values.
    if (notice_kind != notice_style::progress) {
        notice->SetClass("notification", false);
        notice->SetClass("progress", true);
        notice->SetInnerRML(replay_bar);
    }
    Rml::Element* fill = notice->GetElementById("replay-fill");
    Rml::Element* marker = notice->GetElementById("replay-marker");
    Rml::Element* duration = notice->GetElementById("replay-duration");
    Rml::Element* elapsed = notice->GetElementById("replay-elapsed");
    if (!fill || !marker || !duration || !elapsed) return false;
    const std::string share = percent(fraction);
    fill->SetProperty("width", share);
    marker->SetProperty("left", share);
    const auto write_changed = [](Rml::Element* e, const std::string& text) {
        // Compared in escaped form, because that is what was written: "a<b" is held as "a&lt;b".
        const std::string markup = menu_escape(text);
        if (e->GetInnerRML() != markup) e->SetInnerRML(markup);
    };
    write_changed(marker, marker_text);
    write_changed(duration, duration_text);
    write_changed(elapsed, elapsed_text);
    // The bar shares the notice's state. A non-empty notice_text is what makes update_visibility()
    // and render() treat it as present, and notice_over_menu keeps it up over an open menu.
    notice_text = duration_text;
    notice_over_menu = true;
    notice_kind = notice_style::progress;
    update_visibility();
    return true;
}

void game_menu::toast(const std::string& text, double seconds, toast_side side) {
    if (!backend->overlay) return;
    if (Rml::Element* e = menu_element(backend->overlay, "toast")) {
        e->SetClass("left", side == toast_side::left);
        e->SetInnerRML(span(text));
    }
    // The time isn't started here but left pending for run_toast_timer, so a toast posted while
    // the menu is open loses none of it. A new toast also replaces a running one.
    toast_deadline = 0;
    toast_pending = text.empty() ? 0 : seconds;
    update_visibility();
}

void game_menu::run_toast_timer() {
    const uint64_t t = now();
    if (toast_pending > 0 && !is_open) {
        // At t = 1000, a toast of 2.5 seconds gets the deadline 3500.
        toast_deadline = t + static_cast<uint64_t>(toast_pending * 1000.0);
        toast_pending = 0;
        update_visibility();
    }
    // Empty text clears the element and the deadline; the 4 has no effect, since empty text sets
    // the pending time to 0.
    if (toast_deadline && t >= toast_deadline) toast("", 4, toast_side::standard);
}

void game_menu::render() {
    Rml::Context* context = backend->context;
    if (!context) return;
    // Has to come before the early return: a waiting toast has no deadline yet, so with nothing
    // else to show it would never be started.
    run_toast_timer();
    if (!is_open && fps_text.empty() && notice_text.empty() && !toast_deadline) return;

    SDL_Renderer* renderer = backend->renderer;
    int logical_w = 0, logical_h = 0;
    SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_DISABLED;
    SDL_GetRenderLogicalPresentation(renderer, &logical_w, &logical_h, &mode);
    // The overlay is laid out in output pixels, so the game picture's logical scaling is switched
    // off here and put back after drawing.
    SDL_SetRenderLogicalPresentation(renderer, 0, 0, SDL_LOGICAL_PRESENTATION_DISABLED);

    int w = 0, h = 0;
    SDL_GetCurrentRenderOutputSize(renderer, &w, &h);
    // One dp is one pixel at a height of 720; at 1080 the ratio is 1.5.
    const float dp = static_cast<float>(h) / 720.0f;
    // Must be worked out before the setters below overwrite the old size and ratio.
    const bool relayout = !(context->GetDimensions() == Rml::Vector2i{w, h}) || context->GetDensityIndependentPixelRatio() != dp;
    context->SetDimensions({w, h});
    context->SetDensityIndependentPixelRatio(dp);
    // Lays the documents out, so that the notice position read below belongs to this frame.
    context->Update();

    Rml::Element* notice = menu_element(backend->overlay, "notice");
    // Dereferences notice, so each use tests the pointer first.
    const auto notice_top = [&] { return notice->GetAbsoluteOffset(Rml::BoxArea::Content).y; };
    Rml::Element* toast_element = menu_element(backend->overlay, "toast");
    if (!is_open && toast_deadline && toast_element) {
        // Measured from the bottom edge. With h = 1080 a plain toast sits at 60 px; above a
        // notification whose content starts at y = 1000 it sits at 12 + 80 = 92 px.
        float bottom = 40 * dp;
        // Above a notification, keep the toast 8 dp clear of it.
        if (notice && !notice_text.empty() && notice_kind == notice_style::notification)
            bottom = 8 * dp + (static_cast<float>(h) - notice_top());
        toast_element->SetProperty("bottom", pixels(bottom));
        // A second layout, so the new offset already counts in this frame's drawing.
        context->Update();
    }
    Rml::Element* panel = menu_element(backend->menu, "panel");
    if (is_open && panel) {
        // The panel ends above a notice shown over the menu: with h = 1080 and the notice's
        // content at y = 1000, that is 30 + 80 = 110 px.
        float bottom = 20 * dp;
        if (notice && notice_over_menu && !notice_text.empty()) bottom += static_cast<float>(h) - notice_top();
        panel->SetProperty("bottom", pixels(bottom));
        context->Update();
    }
    // Done after the panel has its final bottom edge, since that edge affects how much of the page
    // fits.
    if (relayout && is_open) scroll_selected();

    backend->render->BeginOverlayPass();
    context->Render();
    backend->render->EndFrame();
    SDL_SetRenderLogicalPresentation(renderer, logical_w, logical_h, mode);
}
