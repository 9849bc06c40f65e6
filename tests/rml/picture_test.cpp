// The shipped menu and overlay documents drawn by SDL's software renderer at
// 1280x720 and 1920x1080, compared with stored pictures. The look lives in the
// style sheets: a changed sheet must show up as a changed picture.
#include "tests/rml/menu_rows.h"
#include "tests/rml/rml_fixture.h"

#include "lib/rml/markup.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

using rml_test::session;

// Channels may differ by this much (font rasteriser and blending rounding)
// on at most this share of the pixels.
constexpr int channel_tolerance = 16;
// At 1280x720 this is 921 pixels, at 1920x1080 it is 2073.
constexpr double share_tolerance = 0.001;

// The folder is a parameter so that a test can load a copy of the menu with another sheet.
void show_menu(session& s, const std::string& folder) {
    Rml::ElementDocument* menu = s.context->LoadDocument(folder + "/menu.rml");
    // A failed ASSERT leaves only this function; the caller goes on and draws without the menu.
    ASSERT_NE(menu, nullptr);
    menu->GetElementById("title")->SetInnerRML("PAUSED");
    menu->GetElementById("crumb")->SetInnerRML("Display  /  Picture");
    // Row 25 is the selected one. It is near the end of the 30, and the scroll at the end of this
    // function brings it into view.
    menu->GetElementById("rows")->SetInnerRML(rml_test::menu_rows_markup(25));
    menu->GetElementById("note")->SetInnerRML("Replays of each race, with the broadcast cameras.");
    menu->GetElementById("ver")->SetInnerRML("Virtua Racing 0.1 &amp; test build");
    menu->Show();
    menu->GetElementById("r25")->ScrollIntoView({Rml::ScrollAlignment::Nearest, Rml::ScrollAlignment::Nearest,
                                                 Rml::ScrollBehavior::Instant});
}

Rml::ElementDocument* load_overlay(session& s) {
    Rml::ElementDocument* overlay = s.context->LoadDocument(rml_test::assets + "/ui/overlay.rml");
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // The callers check for null themselves.
    EXPECT_NE(overlay, nullptr);
    if (overlay) overlay->Show();
    return overlay;
}

void show_texts(session& s) {
    Rml::ElementDocument* overlay = load_overlay(s);
    ASSERT_NE(overlay, nullptr);
    const float dp = s.context->GetDensityIndependentPixelRatio();
    const float h = static_cast<float>(s.context->GetDimensions().y);
    overlay->GetElementById("fps")->SetInnerRML("59.9 fps");
    Rml::Element* notice = overlay->GetElementById("notice");
    // The class and the text both come before the notice's position is read below, since either
    // can move it.
    notice->SetClass("notification", true);
    notice->SetInnerRML("<span>Paused</span>");
    overlay->GetElementById("toast")->SetInnerRML("<span>Saved state 1 &amp; settings</span>");
    // The toast sits 8 dp above a notification-style notice.
    const float notice_top = notice->GetAbsoluteOffset(Rml::BoxArea::Content).y;
    // bottom counts up from the lower edge, so the notice's top is turned round first. With a
    // height of 720, dp = 1 and a notice top of 662 this gives 8 + 720 - 662 = 66px.
    overlay->GetElementById("toast")->SetProperty("bottom", std::to_string(8 * dp + h - notice_top) + "px");
}

void show_replay_bar(session& s, double fraction) {
    Rml::ElementDocument* overlay = load_overlay(s);
    ASSERT_NE(overlay, nullptr);
    overlay->GetElementById("fps")->SetProperty("visibility", "hidden");
    Rml::Element* notice = overlay->GetElementById("notice");
    notice->SetClass("progress", true);
    // The replay elements exist only after this line, so the lookups below must follow it.
    notice->SetInnerRML(rml_test::replay_bar_markup);
    const std::string percent = std::to_string(fraction * 100) + "%";
    ASSERT_TRUE(notice->GetElementById("replay-fill")->SetProperty("width", percent));
    ASSERT_TRUE(notice->GetElementById("replay-marker")->SetProperty("left", percent));
    notice->GetElementById("replay-marker")->SetInnerRML("2x");
    // The elapsed text is picked to suit the three fractions in use, not calculated: any value
    // between 0 and 1 shows the middle one.
    notice->GetElementById("replay-elapsed")->SetInnerRML(fraction == 0 ? "0:00.0" : fraction < 1 ? "0:42.1" : "1:24.3");
    notice->GetElementById("replay-duration")->SetInnerRML("1:24.3");
}

struct scene {
    const char* name;
    std::function<void(session&)> build;
};

// The names become file names of the stored pictures, so a renamed scene needs a new picture. The
// style sheet test takes the first entry as the menu scene.
const scene scenes[] = {
    {"rows_scrolled", [](session& s) { show_menu(s, rml_test::assets + "/ui"); }},
    {"overlay_texts", show_texts},
    {"replay_0", [](session& s) { show_replay_bar(s, 0.0); }},
    {"replay_half", [](session& s) { show_replay_bar(s, 0.5); }},
    {"replay_1", [](session& s) { show_replay_bar(s, 1.0); }},
};

struct output_size {
    int width, height;
};
// Only the height goes into the file name, so two sizes must not share one. The heights give dp
// ratios of 1 and 1.5.
constexpr output_size sizes[] = {{1280, 720}, {1920, 1080}};

// Each picture gets a session of its own, so nothing carries over from one scene to the next. The
// build step is passed separately, which lets a test draw a scene in a changed form.
test_support::rgba_picture draw_scene(const scene& sc, output_size size, const std::function<void(session&)>& build) {
    session s(size.width, size.height);
    s.fill(40, 60, 84);  // a plain picture for the overlay to blend over
    build(s);
    s.draw();
    (void)sc;
    return s.picture();
}

// For example rows_scrolled_720.png for the first scene at the first size.
std::string golden_path(const scene& sc, output_size size) {
    return test_support::source_path("tests/rml/golden/") + sc.name + "_" + std::to_string(size.height) + ".png";
}

long long allowed(const test_support::rgba_picture& p) {
    return static_cast<long long>(share_tolerance * p.width * p.height);
}

TEST(RmlPictures, ShippedDocumentsMatchStoredPictures) {
    // With the variable set, the test stores what it draws and compares nothing.
    const bool update = std::getenv("M1_UPDATE_GOLDEN") != nullptr;
    for (const auto& sc : scenes) {
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::string(sc.name) + " at " + std::to_string(size.width) + "x" + std::to_string(size.height));
            const auto actual = draw_scene(sc, size, sc.build);
            const std::string golden = golden_path(sc, size);
            if (update) {
                ASSERT_TRUE(test_support::write_png(golden, actual));
                continue;
            }
            const auto expected = test_support::read_png(golden);
            // An empty picture means the file couldn't be read. ASSERT ends the whole test here,
            // so later scenes aren't drawn.
            ASSERT_FALSE(expected.bytes.empty()) << "missing " << golden << " (M1_UPDATE_GOLDEN=1 writes it)";
            const auto d = test_support::compare_pictures(actual, expected, channel_tolerance);
            const std::string written = std::string(sc.name) + "_" + std::to_string(size.height) + "_actual.png";
            // Written before the checks, into the working directory, and only on a mismatch, so
            // that the picture named in the message exists.
            if (!d.same_size || d.pixels_beyond > allowed(actual)) test_support::write_png(written, actual);
            EXPECT_TRUE(d.same_size);
            EXPECT_LE(d.pixels_beyond, allowed(actual)) << "largest channel difference " << d.largest << "; picture in "
                                                        << std::filesystem::absolute(written);
        }
    }
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Guards the comparison itself: one changed colour must exceed the tolerances that the stored
// pictures are held to.
TEST(RmlPictures, ChangedStyleSheetChangesThePicture) {
    // The same documents with one colour of the sheet changed: the selected row's.
    const auto folder = std::filesystem::temp_directory_path() / ("rml_sheet_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(rml_test::assets + "/ui/menu.rml", folder / "menu.rml",
                               std::filesystem::copy_options::overwrite_existing);
    std::string sheet = read_text(rml_test::assets + "/ui/menu.rcss");
    const std::string from = "background-color: rgba(255, 166, 20, 235);";
    const size_t at = sheet.find(from);
    // The search text must match the sheet to the letter. If the selected row's colour is edited
    // in the sheet, it has to be changed here as well.
    ASSERT_NE(at, std::string::npos);
    sheet.replace(at, from.size(), "background-color: rgba(40, 200, 255, 235);");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the menu loads it.
    std::ofstream(folder / "menu.rcss") << sheet;

    const scene& rows = scenes[0];
    const auto changed = draw_scene(rows, sizes[0], [&](session& s) { show_menu(s, folder.string()); });
    // The folder is needed only while drawing, and removing it now keeps a failed check below from
    // leaving it behind.
    std::filesystem::remove_all(folder);
    // The stored picture comes from the unchanged sheet.
    const auto expected = test_support::read_png(golden_path(rows, sizes[0]));
    ASSERT_FALSE(expected.bytes.empty());
    const auto d = test_support::compare_pictures(changed, expected, channel_tolerance);
    EXPECT_GT(d.pixels_beyond, allowed(changed));
}

} // namespace
