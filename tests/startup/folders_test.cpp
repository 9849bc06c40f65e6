/*
 * Checks how the start settles its folders: where the program lies, where data and kept files go,
 * and where ROMs, assets and extracted images are looked for. Several tests run a table of cases
 * through one function and stream the input or the case's name into the failure text. Tests that
 * need real files build them in a temp_tree. In the SettleFolders table, texts starting with "@"
 * are turned into paths by at(), because the table is filled in before any tree exists.
 */
#include "startup/folders.h"

#include "game/vr/controls.h"
#include "tests/startup/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>

using startup_test::scoped_env;
using startup_test::temp_tree;

namespace {

// "@" at the start of a text stands for the test tree's root.
std::string at(const temp_tree& t, const std::string& s) { return s.starts_with("@") ? t.path() + s.substr(1) : s; }

// The result keeps its trailing slash: the bundle's tail goes, then the bundle's own name back to
// the slash before it, so "/x/Game.app/Contents/Resources/" gives "/x/". Another folder inside the
// bundle, such as Contents/MacOS, leaves the path as it was.
TEST(AppFolder, BundleAndPlainBasePaths) {
    struct Case {
        const char* base;
        const char* app;
    } cases[] = {
        {"", ""},
        {"/opt/vr/", "/opt/vr/"},
        {"/Applications/Game.app/Contents/Resources/", "/Applications/"},
        {"/x/Game.app/Contents/Resources/", "/x/"},
        {"/Game.app/Contents/Resources/", "/"},
        {".app/Contents/Resources/", ".app/Contents/Resources/"},  // exactly the tail: not a bundle
        {"Game.app/Contents/Resources/", ""},                        // nothing left to hold the bundle
        {"/x/Game.app/Contents/MacOS/", "/x/Game.app/Contents/MacOS/"},
    };
    for (const Case& c : cases) EXPECT_EQ(app_folder(c.base), c.app) << c.base;
}

// Slashes of either kind are trimmed from the end, but a root keeps one: "C:" alone would mean the
// current folder of that drive, not its top.
TEST(DataFolder, TrailingSeparators) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/data///", "/data"}, {"/", "/"},     {"C:/", "C:/"}, {"C:\\", "C:\\"},
        {"d:/x\\/", "d:/x"},   {"./", "."},    {"//", "/"},    {"a", "a"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_data_folder(c.in), c.out) << c.in;
}

TEST(SettleFolders, MarkersSwitchesAndFallbacks) {
    const std::string pref = "@/pref/Virtua Racing Mirvex";
    // A null data_env or keep_env leaves that switch unset, and a null portable expects a start
    // that isn't portable. An empty keep expects no keep folder at all.
    struct Case {
        const char* name;
        std::vector<std::string> files;    // made before the run (a trailing "/" makes a folder)
        bool base = true, pref_root = true;
        const char* data_env = nullptr;
        const char* keep_env = nullptr;
        std::string data, keep;
        const char* portable = nullptr;
    } cases[] = {
        {"per-user folder", {}, true, true, nullptr, nullptr, pref, pref},
        {"marker beside", {"app/portable"}, true, true, nullptr, nullptr, "@/app", "", "portable beside the program"},
        {"marker above", {"portable.txt"}, true, true, nullptr, nullptr, "@/app", "", "portable.txt in the folder above"},
        {"beside searched before above", {"app/portable", "portable.txt"}, true, true, nullptr, nullptr, "@/app", "",
         "portable beside the program"},
        {"third marker", {"app/portable.txt.txt"}, true, true, nullptr, nullptr, "@/app", "",
         "portable.txt.txt beside the program"},
        {"folder named like a marker", {"app/portable.txt/"}, true, true, nullptr, nullptr, pref, pref},
        {"portable ignores M1_KEEP", {"portable.txt"}, true, true, nullptr, "@/k", "@/app", "",
         "portable.txt in the folder above"},
        {"portable with M1_DATA", {"app/portable"}, true, true, "@/d", nullptr, "@/d", "", "portable beside the program"},
        {"M1_DATA clears keep", {}, true, true, "@/d///", nullptr, "@/d", ""},
        {"M1_DATA and M1_KEEP", {}, true, true, "@/d", "@/k/", "@/d", "@/k"},
        {"M1_KEEP alone", {}, true, true, nullptr, "@/k", pref, "@/k"},
        {"base holding roms", {"app/roms/"}, true, true, nullptr, nullptr, "@/app", pref},
        {"base holding a file named roms", {"app/roms"}, true, true, nullptr, nullptr, pref, pref},
        {"nothing at all", {}, true, false, nullptr, nullptr, ".", ""},
        {"no base path", {"app/portable", "app/roms/"}, false, true, nullptr, nullptr, pref, pref},
    };
    for (const Case& c : cases) {
        // Each case gets a new tree; otherwise a per-user folder made by one case would still be
        // there for the last check of the next.
        temp_tree t;
        t.folder("app");
        for (const std::string& f : c.files) f.ends_with("/") ? (void)t.folder(f) : (void)t.file(f);
        // An empty text stands for a path the system can't give. The base is app/ inside the tree,
        // so "the folder above" in the cases is the tree's root.
        posix_system_folders sys(c.base ? t.path("app/") : "", c.pref_root ? t.path("pref") : "");
        startup_switches sw;
        if (c.data_env) sw.data = at(t, c.data_env);
        if (c.keep_env) sw.keep = at(t, c.keep_env);

        const startup_folders f = settle_folders(sys, sw, "Virtua Racing");
        EXPECT_EQ(f.data, at(t, c.data)) << c.name;
        EXPECT_EQ(f.keep, at(t, c.keep)) << c.name;
        // EXPECT_STREQ tells a null pointer from an empty text, so null becomes "" on both sides.
        EXPECT_STREQ(f.portable ? f.portable : "", c.portable ? c.portable : "") << c.name;
        // The name is filled in for every case, even in portable mode or without a per-user root.
        EXPECT_EQ(f.pref_name, "Virtua Racing Mirvex");
        // In portable mode the per-user folder is never asked for (and so never made).
        EXPECT_EQ(std::filesystem::exists(at(t, pref)), c.pref_root && !c.portable) << c.name;
    }
}

// Trailing blanks go before the quotes are looked at, so a quoted path followed by spaces still
// loses its pair. "~" counts only alone or before a slash. A relative path is joined to the base
// and tidied: "../roms/./" on "/data/vr" gives "/data/roms". An empty or blank text stays empty
// instead of becoming the base.
TEST(ExpandRomFolder, Table) {
    scoped_env home("HOME", "/home/u");
    // With no base, relative paths start at the working folder, which is known only when the test
    // runs.
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        const char* in;
        const char* base;
        std::string out;
    } cases[] = {
        {"'~/roms/'", "", "/home/u/roms"},
        {"~", "", "/home/u"},
        {"~/", "", "/home/u"},
        {"~user/roms", "", cwd + "/~user/roms"},
        {"\"/a b/roms\"  \t", "", "/a b/roms"},
        {" \t ", "", ""},
        {"", "/base", ""},
        {" '/x'", "", cwd + "/ '/x'"},  // leading blank: quotes stay
        {"'", "", cwd + "/'"},         // one quote is not a pair
        {"roms", "/data/vr", "/data/vr/roms"},
        {"../roms/./", "/data/vr", "/data/roms"},
        {"/", "", "/"},
        {"/a//b/../c/", "", "/a/c"},
    };
    for (const Case& c : cases) EXPECT_EQ(expand_rom_folder(c.in, c.base), c.out) << c.in;
}

TEST(ExpandRomFolder, HomeFallsBackToUserProfile) {
    // An empty HOME counts as not set.
    scoped_env home("HOME", "");
    scoped_env profile("USERPROFILE", "/users/p");
    EXPECT_EQ(expand_rom_folder("~/roms", ""), "/users/p/roms");
}

TEST(AssetsFolder, FirstCandidateHoldingTheMenu) {
    temp_tree t;
    const std::string base = t.folder("a/b/bin") + "/";
    // No candidate holds ui/menu.rml yet, so the answer is the plain relative name. The files
    // below are added from the farthest candidate to the nearest, so each call shows that a nearer
    // one wins over those already there.
    EXPECT_EQ(assets_folder(base), "assets");
    t.file("assets/ui/menu.rml");  // a clone, the program in build/play/host
    EXPECT_EQ(assets_folder(base), base + "../../../assets");
    t.file("a/assets/ui/menu.rml");
    EXPECT_EQ(assets_folder(base), base + "../../assets");
    t.file("a/b/bin/assets/ui/menu.rml");
    EXPECT_EQ(assets_folder(base), base + "assets");
}

TEST(ExtractedFolder, DefaultAndBaseData) {
    temp_tree t;
    const std::string base = t.folder("bin") + "/";
    EXPECT_EQ(default_extracted_folder(base, "vr"), "build/vr");
    EXPECT_EQ(default_extracted_folder("", "vr"), "build/vr");
    // This one file is enough to make data/ beside the program win over the build folder.
    t.file("bin/data/maincpu.bin");
    EXPECT_EQ(default_extracted_folder(base, "vr"), base + "data");

    std::string extracted = "build/vr";
    EXPECT_EQ(take_bare_argument(t.path("bin"), extracted), 0);
    EXPECT_EQ(extracted, t.path("bin"));
    testing::internal::CaptureStderr();
    // The refusal returns 2 and leaves the earlier choice in place, as the last check shows.
    EXPECT_EQ(take_bare_argument(t.path("nothing"), extracted), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), t.path("nothing") + ": no such folder (options start with --)\n");
    EXPECT_EQ(extracted, t.path("bin"));
}

// The option wins over the environment, that over settings.ini, and an empty text counts as not
// given. With no source at all, roms is left empty and only the log names the default folder.
TEST(RomFolder, SourcesInOrder) {
    temp_tree t;
    const std::string data = t.folder("data");
    // The relative path is taken from the data folder, not the working folder, and loses its
    // trailing slash.
    t.file("data/settings.ini", "roms_folder = sets/\n");
    struct Case {
        const char* name;
        const char* option;
        const char* env;
        bool settings;
        std::string roms, log;
    } cases[] = {
        {"option", "/r/opt/", "/r/env", true, "/r/opt", "ROM folder (--roms): /r/opt\n"},
        {"environment", "", "/r/env", true, "/r/env", "ROM folder (M1_ROMS): /r/env\n"},
        {"settings, below the data folder", "", "", true, data + "/sets", "ROM folder (settings.ini): " + data + "/sets\n"},
        {"none", "", "", false, "", "ROM folder: " + data + "/roms\n"},
    };
    for (const Case& c : cases) {
        // The file isn't written again, so cases without settings must stay at the end of the
        // table.
        if (!c.settings) std::filesystem::remove(t.path("data/settings.ini"));
        startup_folders f;
        f.data = data;
        // An old value that must be overwritten, even by the empty result of the last case.
        f.roms = "stale";
        startup_switches sw;
        sw.roms = c.env;
        testing::internal::CaptureStderr();
        choose_rom_folder(f, c.option, sw, game::vr::CONTROLS);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.name;
        EXPECT_EQ(f.roms, c.roms) << c.name;
    }
}

TEST(LinkDataFolder, MadeBelowTheDataFolderOrRefused) {
    temp_tree t;
    // The text is both input and result: it becomes the link folder on success and stays unchanged
    // on refusal.
    std::string data = t.folder("data");
    ASSERT_TRUE(enter_link_data_folder(data, 2));
    EXPECT_EQ(data, t.path("data/link-2"));
    EXPECT_TRUE(std::filesystem::is_directory(data));

    std::string blocked = t.folder("blocked");
    // A plain file with the link folder's name keeps the folder from being made.
    t.file("blocked/link-1");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(enter_link_data_folder(blocked, 1));
    // Only the start is compared; the reason after the colon is left open.
    EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with(
        "VR link: cannot create cabinet data folder " + t.path("blocked/link-1") + ": "));
    EXPECT_EQ(blocked, t.path("blocked"));
}

} // namespace
