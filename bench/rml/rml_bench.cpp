// The menu document's costs per picture: laying out the 30-row page again
// after a selection change or a rebuild of the rows, drawing it, and drawing
// with nothing shown. The reference is reading the rows' markup alone.
#include "lib/rml/context.h"
#include "lib/rml/markup.h"
#include "tests/rml/counting_render.h"
#include "tests/rml/menu_rows.h"
#include "tests/support/build_paths.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Each benchmark that needs the menu builds one of these before its timed loop, so loading fonts
// and the document is never measured.
struct menu_setup {
    rml_test::counting_render render;
    Rml::Context* context = nullptr;
    Rml::ElementDocument* menu = nullptr;
    Rml::Element* rows = nullptr;
    // The order matters: the render interface is set before the library starts, and the fonts are
    // loaded before the document that is laid out with them.
    menu_setup() {
        const std::string assets = test_support::source_path("assets");
        Rml::SetRenderInterface(&render);
        Rml::Initialise();
        for (const char* face : {"BarlowCondensed-Medium.ttf", "BarlowCondensed-SemiBold.ttf", "BarlowCondensed-BoldItalic.ttf"})
            Rml::LoadFontFace(assets + "/fonts/" + face);
        context = Rml::CreateContext("bench", {1280, 720});
        menu = context->LoadDocument(assets + "/ui/menu.rml");
        // Later rebuilds replace the children of this element and not the element itself, so the
        // pointer can be kept.
        rows = menu->GetElementById("rows");
        rows->SetInnerRML(rml_test::menu_rows_markup(25));
        menu->Show();
        context->Update();
        context->Render();  // glyphs into the atlas once
    }
    // The library shuts down while the render interface is still set. The renderer is a member, so
    // it is destroyed only after this body has finished.
    ~menu_setup() {
        Rml::Shutdown();
        Rml::SetRenderInterface(nullptr);
    }
};

void BM_reference_read_rows_markup(benchmark::State& state) {
    const std::string markup = rml_test::menu_rows_markup(25);
    for (auto _ : state) benchmark::DoNotOptimize(Rml::parse_markup(markup));
}

void BM_relayout_30_rows_after_selection(benchmark::State& state) {
    menu_setup s;
    // This must match the row number given to the markup in the setup, as the first pass takes the
    // class off that row.
    int selected = 25;
    for (auto _ : state) {
        s.menu->GetElementById("r" + std::to_string(selected))->SetClass("selected", false);
        // Going back and forth between rows 25 and 26 gives every pass a real change: one row
        // loses the class and another gains it.
        selected = selected == 25 ? 26 : 25;
        s.menu->GetElementById("r" + std::to_string(selected))->SetClass("selected", true);
        s.menu->UpdateDocument();
    }
}

void BM_relayout_30_rows_after_rebuild(benchmark::State& state) {
    menu_setup s;
    const std::string markup = rml_test::menu_rows_markup(25);
    for (auto _ : state) {
        // The markup is the same each time, so the pass costs parsing, building the elements and
        // layout, with no change in content.
        s.rows->SetInnerRML(markup);
        s.context->Update();
    }
}

void BM_draw_30_rows(benchmark::State& state) {
    menu_setup s;
    // The setup has already drawn once, so its calls are subtracted.
    const long long before = s.render.calls;
    for (auto _ : state) s.context->Render();
    state.counters["renderer_calls"] =
        benchmark::Counter(double(s.render.calls - before), benchmark::Counter::kAvgIterations);
}

void BM_draw_nothing_shown(benchmark::State& state) {
    menu_setup s;
    s.menu->Hide();
    const long long before = s.render.calls;
    for (auto _ : state) s.context->Render();
    // This is the total over the run, not an average, so even a single call shows and isn't
    // rounded away.
    state.counters["renderer_calls"] = double(s.render.calls - before);
}

BENCHMARK(BM_reference_read_rows_markup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_relayout_30_rows_after_selection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_relayout_30_rows_after_rebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_draw_30_rows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_draw_nothing_shown)->Unit(benchmark::kMicrosecond);

} // namespace
