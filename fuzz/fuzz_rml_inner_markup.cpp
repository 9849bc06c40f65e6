// Arbitrary inner markup in the shipped menu document, laid out, hit and
// drawn (to a renderer that only counts): nothing may crash or leak.
#include "fuzz/rml_seeds.h"
#include "lib/rml/context.h"
#include "tests/rml/counting_render.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

struct setup {
    rml_test::counting_render render;
    Rml::Context* context = nullptr;
    Rml::ElementDocument* menu = nullptr;
    setup() {
        const std::string assets = M1_ASSETS_DIR;
        Rml::SetRenderInterface(&render);
        Rml::Initialise();
        Rml::LoadFontFace(assets + "/fonts/BarlowCondensed-Medium.ttf");
        Rml::LoadFontFace(assets + "/fonts/BarlowCondensed-BoldItalic.ttf");
        context = Rml::CreateContext("fuzz", {1280, 720});
        menu = context->LoadDocument(assets + "/ui/menu.rml");
        menu->Show();
    }
};

} // namespace

std::vector<fuzz::input> fuzz::seeds() { return markup_seeds(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static setup s;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Rml::Element* rows = s.menu->GetElementById("rows");
    rows->SetInnerRML(text);
    s.context->Update();
    for (int k = 0; k < rows->GetNumChildren(); ++k) {
        Rml::Element* child = rows->GetChild(k);
        child->ScrollIntoView({Rml::ScrollAlignment::Nearest, Rml::ScrollAlignment::Nearest, Rml::ScrollBehavior::Instant});
        (void)child->GetAbsoluteOffset(Rml::BoxArea::Content);
    }
    for (int y = 0; y < 720; y += 45) s.context->ProcessMouseMove(640, y, 0);
    s.context->ProcessMouseButtonDown(0, 0);
    s.context->ProcessMouseButtonUp(0, 0);
    s.context->Render();
    // The next input starts from empty rows, so one input can't leave state for the next.
    rows->SetInnerRML("");
    s.context->Update();
    return 0;
}
