// The Display menu's builder: which rows each page gets, the summaries of
// the root rows, that each row reaches its own getter and handler, and that
// the record lives exactly as long as a row or callback built from it.
#include "menu/display_menu.h"

#include "tests/support/menu_rows.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The 14 settings in record order, by the name the counts use.
constexpr std::array<const char*, 14> setting_names = {
    "render_scale", "antialiasing", "renderer", "graphics_driver", "picture_shape", "frame_rate", "fullscreen",
    "background_filter", "screen_filter", "monitor_colours", "brightness", "gamma", "show_fps", "free_camera"};

// A record whose callbacks count their calls: getters return texts[name]
// (the name itself unless set), handlers note the last step.
struct counting_record {
    std::map<std::string, int> gets, changes;
    std::map<std::string, int> last_step;
    std::map<std::string, std::string> texts;
    // Calls of back_item, which the builder makes once per page.
    int back_items = 0;
    std::vector<menu_page> pushed;

    // The callbacks capture this, so the counting_record must stay in place and outlive the menu
    // pages and callbacks made from it.
    display_menu_actions make() {
        display_menu_actions a;
        a.push = [this](menu_page page) { pushed.push_back(std::move(page)); };
        a.back_item = [this] {
            ++back_items;
            menu_item row;
            row.label = "Back";
            return row;
        };
        using actions = display_menu_actions;
        // Getters, handlers and setting_names are matched by index alone, so the three lists must
        // keep the same order. Index 10, for instance, is "brightness", brightness_value and
        // brightness_change; a swapped entry would make a correct builder look wrong.
        const std::array<actions::getter actions::*, 14> getters = {
            &actions::render_scale_value, &actions::antialiasing_value, &actions::renderer_value,
            &actions::graphics_driver_value, &actions::picture_shape_value, &actions::frame_rate_value,
            &actions::fullscreen_value, &actions::background_filter_value, &actions::screen_filter_value,
            &actions::monitor_colours_value, &actions::brightness_value, &actions::gamma_value,
            &actions::show_fps_value, &actions::free_camera_value};
        const std::array<actions::handler actions::*, 14> handlers = {
            &actions::render_scale_change, &actions::antialiasing_change, &actions::renderer_change,
            &actions::graphics_driver_change, &actions::picture_shape_change, &actions::frame_rate_change,
            &actions::fullscreen_change, &actions::background_filter_change, &actions::screen_filter_change,
            &actions::monitor_colours_change, &actions::brightness_change, &actions::gamma_change,
            &actions::show_fps_change, &actions::free_camera_change};
        for (size_t i = 0; i < setting_names.size(); ++i) {
            // Copied into each lambda, as the callbacks are called long after this loop has ended.
            const std::string name = setting_names[i];
            a.*getters[i] = [this, name] {
                ++gets[name];
                // Looked up at the time of the call, so a test can change a text after the menu is
                // built and see the new one. Using find leaves texts without entries for settings
                // nobody set.
                const auto t = texts.find(name);
                return t == texts.end() ? name : t->second;
            };
            a.*handlers[i] = [this, name](int step) {
                ++changes[name];
                last_step[name] = step;
            };
        }
        return a;
    }
    int total_gets() const {
        int n = 0;
        // Entries that a test created by looking up an uncalled name hold 0 and add nothing.
        for (const auto& [name, count] : gets) n += count;
        return n;
    }
};

using test_support::labelled;
using test_support::labels;

// The sub-page a root row pushes.
menu_page opened(counting_record& rec, menu_page& root, size_t row) {
    // Relies on activate calling push before it returns, which puts the page at the back of
    // rec.pushed. The result is a copy, so later pushes or a clear of that vector do not disturb
    // it, and at() throws if the row does not exist.
    root.items.at(row).activate();
    return rec.pushed.back();
}

using rows = std::vector<std::string>;

TEST(DisplayMenu, RowsFollowTheFlagsAndExtras) {
    // One set of flags and extra rows, with the labels expected on the Picture and Quality pages
    // in order, closing Back row included.
    struct Case {
        const char* name;
        bool graphics_driver, background_filter, show_fps, free_camera;
        std::vector<const char*> picture_extras, quality_extras;
        bool after_fullscreen;
        rows picture, quality;
        const char* picture_help;
    };
    const char* with_camera = "Picture shape, frame rate, fullscreen and free camera.";
    const char* without_camera = "Picture shape, frame rate and fullscreen.";
    // Together the cases fix where the optional rows go. Picture extras follow Picture shape, and
    // the after_fullscreen row stands between Fullscreen and Free camera. Quality extras come
    // after Graphics driver and before Background filter.
    const Case cases[] = {
        {"all flags off", false, false, false, false, {}, {}, false,
         {"Picture shape", "Frame rate", "Fullscreen", "Back"},
         {"Render scale", "Antialiasing", "3D renderer", "Back"}, without_camera},
        {"as the hosts set them", false, true, true, true, {}, {"Draw distance", "LOD"}, false,
         {"Picture shape", "Frame rate", "Show FPS", "Fullscreen", "Free camera", "Back"},
         {"Render scale", "Antialiasing", "3D renderer", "Draw distance", "LOD", "Background filter", "Back"},
         with_camera},
        {"everything", true, true, true, true, {"X1", "X2"}, {"Q"}, true,
         {"Picture shape", "X1", "X2", "Frame rate", "Show FPS", "Fullscreen", "Live Monitor", "Free camera", "Back"},
         {"Render scale", "Antialiasing", "3D renderer", "Graphics driver", "Q", "Background filter", "Back"},
         with_camera},
        {"after fullscreen without free camera", false, false, false, false, {}, {}, true,
         {"Picture shape", "Frame rate", "Fullscreen", "Live Monitor", "Back"},
         {"Render scale", "Antialiasing", "3D renderer", "Back"}, without_camera},
    };
    for (const Case& c : cases) {
        counting_record rec;
        display_menu_actions a = rec.make();
        // All four flags are assigned in each case, so the expected rows do not depend on the
        // defaults of display_menu_actions.
        a.has_graphics_driver = c.graphics_driver;
        a.has_background_filter = c.background_filter;
        a.has_show_fps = c.show_fps;
        a.has_free_camera = c.free_camera;
        for (const char* l : c.picture_extras) a.picture_extras.push_back(labelled(l));
        for (const char* l : c.quality_extras) a.quality_extras.push_back(labelled(l));
        // Left unset otherwise, which must give no row at all rather than an empty one.
        if (c.after_fullscreen) a.after_fullscreen = labelled("Live Monitor");
        menu_page root = make_display_menu(std::move(a));
        EXPECT_EQ(root.title, "Display") << c.name;
        EXPECT_EQ(labels(root), (rows{"Picture", "Quality", "Screen filter and colours", "Back"})) << c.name;
        // The help text names the free camera only when its row is there, so it has to follow
        // has_free_camera.
        EXPECT_EQ(root.items[0].help, c.picture_help) << c.name;
        // Root rows 0, 1 and 2 open the sub-pages in the order of the labels checked above; row 3
        // is Back.
        const menu_page picture = opened(rec, root, 0);
        const menu_page quality = opened(rec, root, 1);
        const menu_page screen = opened(rec, root, 2);
        EXPECT_EQ(picture.title, "Picture") << c.name;
        EXPECT_EQ(labels(picture), c.picture) << c.name;
        EXPECT_EQ(quality.title, "Quality") << c.name;
        EXPECT_EQ(labels(quality), c.quality) << c.name;
        EXPECT_EQ(screen.title, "Screen filter and colours") << c.name;
        EXPECT_EQ(labels(screen), (rows{"Screen filter", "CRT colours", "Brightness", "Gamma", "Back"})) << c.name;
    }
}

// Building asks for the four back rows and nothing else: no text is fetched
// and nothing is pushed or changed until the menu shows or acts.
TEST(DisplayMenu, BuildingOnlyMakesTheBackRows) {
    counting_record rec;
    display_menu_actions a = rec.make();
    a.has_background_filter = true;
    const menu_page root = make_display_menu(std::move(a));
    // One for the root page and one for each of its three sub-pages, which shows that the
    // sub-pages are built up front and not when they are opened.
    EXPECT_EQ(rec.back_items, 4);
    // Summaries and row texts are therefore read on demand, through the value callbacks.
    EXPECT_EQ(rec.total_gets(), 0);
    EXPECT_TRUE(rec.changes.empty());
    EXPECT_TRUE(rec.pushed.empty());
    EXPECT_EQ(root.items.size(), 4u);
}

TEST(DisplayMenu, PictureShapeHelpHoldsTheHostsSentence) {
    // Ends in a space, as does the host's "X. ", so the parts join without a separator: "...arcade
    // screen. X. (F6)", or "...arcade screen. (F6)" with no host sentence.
    const std::string fixed = "Fit the window fills any screen shape. The other shapes add black bars to keep their "
                              "shape; 4:3 is the original arcade screen. ";
    for (const std::string host : {"", "X. "}) {
        counting_record rec;
        display_menu_actions a = rec.make();
        a.shape_help = host;
        menu_page root = make_display_menu(std::move(a));
        EXPECT_EQ(opened(rec, root, 0).items[0].help, fixed + host + "(F6)") << '"' << host << '"';
    }
}

// Each setting row shows its own getter's text and hands the step, as it
// came, to its own handler; every setting row has no activation of its own.
TEST(DisplayMenu, EachRowReachesItsOwnSetting) {
    // Labels and setting names differ in places ("CRT colours" is monitor_colours, "3D renderer"
    // is renderer), so the pairs are spelled out. The size of the map is also the number of rows
    // the test expects to meet.
    const std::map<std::string, std::string> row_setting = {
        {"Render scale", "render_scale"},   {"Antialiasing", "antialiasing"},   {"3D renderer", "renderer"},
        {"Graphics driver", "graphics_driver"}, {"Picture shape", "picture_shape"}, {"Frame rate", "frame_rate"},
        {"Fullscreen", "fullscreen"},       {"Background filter", "background_filter"},
        {"Screen filter", "screen_filter"}, {"CRT colours", "monitor_colours"}, {"Brightness", "brightness"},
        {"Gamma", "gamma"},                 {"Show FPS", "show_fps"},           {"Free camera", "free_camera"}};
    counting_record rec;
    display_menu_actions a = rec.make();
    // These two rows need their flag set here; Show FPS and Free camera appear without it, which
    // brings the total to all 14 settings.
    a.has_graphics_driver = a.has_background_filter = true;
    menu_page root = make_display_menu(std::move(a));
    std::vector<menu_page> pages = {opened(rec, root, 0), opened(rec, root, 1), opened(rec, root, 2)};
    size_t seen = 0;
    for (const menu_page& page : pages)
        for (const menu_item& row : page.items) {
            // Back rows come from back_item and belong to no setting.
            if (row.label == "Back") continue;
            const auto found = row_setting.find(row.label);
            // Stops the test on an unknown label, as the next line would otherwise dereference
            // end().
            ASSERT_NE(found, row_setting.end()) << row.label;
            const std::string& name = found->second;
            ++seen;
            // Checked before the calls below, because calling an empty std::function throws.
            ASSERT_TRUE(row.value && row.change) << row.label;
            EXPECT_FALSE(row.activate || row.clear || row.error || row.info || row.heading || row.sub ||
                         row.separated)
                << row.label;
            EXPECT_EQ(row.value(), name) << row.label;
            // Exactly one call, the one just made: neither building the menu nor opening the three
            // pages may have asked for the text. A row wired to another setting's getter would
            // leave this count at 0.
            EXPECT_EQ(rec.gets[name], 1) << row.label;
            // Both directions are tried, so a handler that received a fixed or reversed step would
            // show up in last_step.
            for (int step : {-1, +1}) {
                row.change(step);
                EXPECT_EQ(rec.last_step[name], step) << row.label;
            }
            EXPECT_EQ(rec.changes[name], 2) << row.label;
        }
    // Guards against a row that is missing: the loop by itself checks only the rows it finds.
    EXPECT_EQ(seen, row_setting.size());
}

TEST(DisplayMenu, SummariesReadTheGettersOfTheMoment) {
    struct Case {
        const char* name;
        const char* filter;
        const char* colours;
        const char* brightness;
        const char* gamma;
        std::string summary;
        // Calls of the gamma getter expected for one reading of the summary. It is 0 where
        // brightness already counts as tuned, since the answer is then known without asking for
        // gamma.
        int gamma_asked;
    };
    // The texts are compared whole. Colours are left out only when they read exactly "Off", and
    // brightness or gamma count as tuned unless they read exactly "100%". So "100% (not with this
    // renderer)" gives ", tuned", while "Off" with 100% and 100% leaves just the filter's name.
    const Case cases[] = {
        {"all the game's own", "Scanlines", "Off", "100%", "100%", "Scanlines", 1},
        {"a profile", "Off", "Sony PVM-20M2U (9300 K)", "100%", "100%", "Off, Sony PVM-20M2U (9300 K)", 1},
        {"a noted Off is not Off", "CRT", "Off (not with this renderer)", "100%", "100%",
         "CRT, Off (not with this renderer)", 1},
        {"brightness tuned", "Off", "Off", "105%", "100%", "Off, tuned", 0},
        {"gamma tuned", "Off", "Off", "100%", "95%", "Off, tuned", 1},
        {"profile and tuned", "CRT", "BT.601 PAL (6500 K, Europe, Australia)", "100% (not with this renderer)",
         "100%", "CRT, BT.601 PAL (6500 K, Europe, Australia), tuned", 0},
    };
    for (const Case& c : cases) {
        counting_record rec;
        rec.texts = {{"screen_filter", c.filter}, {"monitor_colours", c.colours}, {"brightness", c.brightness},
                     {"gamma", c.gamma}};
        const menu_page root = make_display_menu(rec.make());
        // Root row 2 is "Screen filter and colours"; its value callback puts the summary together
        // on each call.
        EXPECT_EQ(root.items[2].value(), c.summary) << c.name;
        // Indexing the map adds a 0 for a getter that was never called, which is what the cases
        // expecting 0 compare with.
        EXPECT_EQ(rec.gets["gamma"], c.gamma_asked) << c.name;
    }
    counting_record rec;
    rec.texts = {{"picture_shape", "16:9"},  {"frame_rate", "60 FPS"}, {"fullscreen", "Off"},
                 {"render_scale", "3x"},     {"antialiasing", "2x"},   {"renderer", "Auto (GPU)"}};
    const menu_page root = make_display_menu(rec.make());
    EXPECT_EQ(root.items[0].value(), "16:9, 60 FPS, Off");
    EXPECT_EQ(root.items[1].value(), "3x, AA 2x, Auto (GPU)");
    // Asked again each time: a change on a sub-page shows on the way back.
    rec.texts["render_scale"] = "4x";
    EXPECT_EQ(root.items[1].value(), "4x, AA 2x, Auto (GPU)");
    // One call for each of the two readings above: the summary keeps no cached text, and building
    // added no call.
    EXPECT_EQ(rec.gets["render_scale"], 2);
}

// Every activation pushes a new copy of the page as it was built: what
// the menu does to one copy leaves the next untouched.
TEST(DisplayMenu, AReopenedPageIsAFreshCopy) {
    counting_record rec;
    menu_page root = make_display_menu(rec.make());
    menu_page first = opened(rec, root, 0);
    // Emptied and renamed as a menu might do while showing it; if the page shared its rows with
    // the stored one, the second opening would show it.
    first.items.clear();
    first.title = "changed";
    // Cleared so that the size check at the end counts the second activation alone.
    rec.pushed.clear();
    const menu_page again = opened(rec, root, 0);
    EXPECT_EQ(again.title, "Picture");
    EXPECT_EQ(labels(again), (rows{"Picture shape", "Frame rate", "Show FPS", "Fullscreen", "Free camera", "Back"}));
    EXPECT_EQ(rec.pushed.size(), 1u);
}

// The record lives while any page or callback built from it does, and goes
// with the last of them (LeakSanitizer and AddressSanitizer watch both ends).
TEST(DisplayMenu, TheRecordGoesWithItsLastPageOrCallback) {
    auto token = std::make_shared<int>(7);
    // Sees when the last owner of the token is gone without keeping it alive itself.
    std::weak_ptr<int> watch = token;
    counting_record rec;
    std::function<std::string()> kept;
    {
        display_menu_actions a = rec.make();
        a.gamma_value = [token] { return std::to_string(*token) + "%"; };
        // Leaves the copy inside the gamma getter as the only owner, so from here on the token
        // lives exactly as long as the record that holds that getter.
        token.reset();
        menu_page root = make_display_menu(std::move(a));
        EXPECT_FALSE(watch.expired());
        const menu_page screen = opened(rec, root, 2);
        // Copied out of the page, so it outlasts both root and screen, which go at the end of this
        // block.
        kept = screen.items[3].value;  // Gamma
        // rec outlives the block, and the page copy in pushed would keep the record alive; without
        // this the checks below would not be about the kept callback alone.
        rec.pushed.clear();
    }
    EXPECT_FALSE(watch.expired()) << "a kept callback holds the record";
    // Calls through after the pages are gone, which shows that the getter itself is still there
    // and not just the token.
    EXPECT_EQ(kept(), "7%");
    // Assigning nullptr destroys the stored callback, and with it the last hold on the record.
    kept = nullptr;
    EXPECT_TRUE(watch.expired()) << "the record went with its last callback";

    {
        display_menu_actions a = rec.make();
        auto second = std::make_shared<int>(0);
        watch = second;
        // The capture is not used in the body; it is there so that the getter owns the token.
        a.brightness_value = [second] { return std::string("100%"); };
        second.reset();
        // No page is opened and no callback is kept this time, so the end of the block must free
        // the record. A sub-page callback that held its own root in a cycle would keep it alive.
        menu_page root = make_display_menu(std::move(a));
    }
    EXPECT_TRUE(watch.expired()) << "the record went with its pages";
}

// A record without a callback a built row needs is refused while building,
// naming it, instead of failing when the player reaches the row.
TEST(DisplayMenu, ARecordMissingACallbackIsRefused) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        void (*clear)(display_menu_actions&);
        const char* field;
    };
    const Case cases[] = {
        {"push", [](display_menu_actions& a) { a.push = nullptr; }, "push"},
        {"back row", [](display_menu_actions& a) { a.back_item = nullptr; }, "back_item"},
        {"gamma handler", [](display_menu_actions& a) { a.gamma_change = nullptr; }, "gamma_change"},
        {"free camera getter", [](display_menu_actions& a) { a.free_camera_value = nullptr; }, "free_camera_value"},
    };
    for (const Case& c : cases) {
        counting_record rec;
        display_menu_actions a = rec.make();
        // Takes one callback away from a record that is otherwise complete, so the exception can
        // only be about that field.
        c.clear(a);
        try {
            make_display_menu(std::move(a));
            // Reached only if building did not throw. An exception of another type is not caught
            // here and fails the test through the framework.
            ADD_FAILURE() << c.name << ": built";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << c.name << ": " << e.what();
        }
    }
    // Rows not built need nothing: both hosts leave the graphics-driver pair
    // and, without the flags, the Free camera and Show FPS pairs empty.
    counting_record rec;
    display_menu_actions a = rec.make();
    a.graphics_driver_value = nullptr;
    a.graphics_driver_change = nullptr;
    a.free_camera_value = nullptr;
    a.free_camera_change = nullptr;
    // Needed along with the two empty callbacks, because the Free camera row is built by default.
    // The graphics-driver pair can be empty without touching its flag.
    a.has_free_camera = false;
    EXPECT_NO_THROW(make_display_menu(std::move(a)));
}

} // namespace
