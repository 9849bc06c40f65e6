// The markup and style-sheet readers on arbitrary bytes: nothing may crash,
// leak or read out of bounds, and what is read writes back as valid UTF-8.
#include "fuzz/rml_seeds.h"
#include "lib/rml/element.h"
#include "lib/rml/markup.h"
#include "lib/rml/style.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

std::vector<fuzz::input> fuzz::seeds() { return markup_seeds(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Rml::Element holder(nullptr, "div");
    holder.SetInnerRML(text);
    const std::string written = holder.GetInnerRML();
    if (Rml::valid_utf8(written) != written) std::abort();
    // Reading the written markup again gives the same markup.
    Rml::Element again(nullptr, "div");
    again.SetInnerRML(written);
    if (again.GetInnerRML() != written) std::abort();

    Rml::style_sheet sheet;
    sheet.append(text);
    volatile size_t sink = sheet.rules.size() + Rml::parse_declarations(text).size();
    (void)sink;
    return 0;
}
