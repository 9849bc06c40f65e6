/*
 * Runs the search for a playable ROM set on real archives in a temporary tree, with a scripted
 * player in place of the dialogs. The helper choose() calls choose_game_set and hands back its
 * result, its standard error text and the loaded regions, while scripted_dialogs supplies the
 * picks and records each message box. Together the tests pin the order: the player's ROM folder,
 * the default data/roms, the kept copy, then a prompt whose pick is copied before it is loaded.
 * The last tests cover the file copy itself and the loading of already extracted images, where a
 * bad image ends the process.
 */
#include "startup/rom_choice.h"

#include "game/vr/romset.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/romset_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <deque>
#include <functional>
#include <filesystem>

using startup_test::read_text;
using startup_test::temp_tree;
using test_support::synthetic_set;

namespace fs = std::filesystem;

namespace {

const romset::definition& vr = game::vr::ROMSET;

// Built on first use and then shared. Tests write archives from it but can't change it, so each
// one starts from the same contents.
const synthetic_set& vr_set() {
    static const synthetic_set set = test_support::make_synthetic_set(vr);
    return set;
}

// The player, scripted: each dialog answers with the next pick ("" cancels,
// "!" makes the dialog fail); message boxes are recorded (or fail).
class scripted_dialogs final : public rom_choice_dialogs {
public:
    // Counted so that tests can tell that a start which needs no dialog never gets here, and that
    // two prompts in a row prepare only once.
    void prepare() override { ++prepared; }
    bool show_message(const std::string& title, const std::string& text) override {
        EXPECT_EQ(title, "Virtua Racing");
        // Recorded even when the box is to fail, so the text can be checked in both cases.
        messages.push_back(text);
        return boxes_work;
    }
    // The answer is given at once, before the call returns, and goes through collect_dialog_files
    // as a list of paths ended by a null pointer.
    void pick_zip(file_dialog_result& result) override {
        // Leaves the function on failure, so front() isn't called on an empty queue. ASSERT macros
        // need a function that returns void, as this one does.
        ASSERT_FALSE(picks.empty()) << "the dialog opened once more than scripted";
        // Taken as a copy, because pop_front destroys the queue's own text and the list below
        // points into this one.
        const std::string pick = picks.front();
        picks.pop_front();
        if (before_pick) before_pick();
        if (pick == "!") {
            // No list at all means the dialog failed; this differs from an empty list, which means
            // the player cancelled.
            collect_dialog_files(result, nullptr);
        } else {
            const char* list[] = {pick.c_str(), nullptr};
            // Stepping one entry on points at the closing null, which makes an empty list for a
            // cancelled dialog.
            collect_dialog_files(result, pick.empty() ? list + 1 : list);
        }
        // Every kind of answer has to mark the result as done, failure and cancelling included.
        EXPECT_TRUE(result.done);
    }
    std::deque<std::string> picks;
    std::function<void()> before_pick;  // what the player does while the dialog is open
    std::vector<std::string> messages;
    // False plays a system that can't show a message box.
    bool boxes_work = true;
    int prepared = 0;
};

// Writes both vr.zip and model1io.zip, the pair a load needs.
void write_good_set(const std::string& folder) { vr_set().write(folder, vr); }

struct run_result {
    game_set_choice choice;
    std::string log;
    rom_regions regions;
};

// The capture encloses the one call, so the log holds nothing else. Googletest allows one capture
// of standard error at a time, so a test must not start its own around this helper.
run_result choose(const std::string& data, const std::string& keep, const std::string& roms, scripted_dialogs& dialogs,
                  bool hidden = false) {
    run_result r;
    testing::internal::CaptureStderr();
    r.choice = choose_game_set(vr, data, keep, roms, r.regions, dialogs, hidden);
    r.log = testing::internal::GetCapturedStderr();
    return r;
}

const std::string pairing = "Keep model1io.zip beside vr.zip; both are required.";
// The prompt is compared word for word. A failure text goes in front and brings its own blank
// line. The copy folder is the player's ROM folder if one was given, otherwise data/roms.
std::string first_prompt(const std::string& copy_folder, const std::string& failure = "") {
    return failure + "Choose your copy of Virtua Racing: the arcade \"vr\" set (vr.zip).\n\n" + pairing +
           "\n\nIt's copied into " + copy_folder + ", so you only do this once.";
}

TEST(ChooseGameSet, RomFolderMissingSetInTheDefaultFolder) {
    temp_tree t;
    write_good_set(t.path("data/roms"));
    scripted_dialogs dialogs;
    const run_result r = choose(t.path("data"), t.path("keep"), t.path("nowhere"), dialogs);
    EXPECT_EQ(r.choice, game_set_choice::loaded);
    // The "(no such folder)" part appears because the folder is missing; for a folder that exists
    // but holds no set, the log leaves it out.
    EXPECT_EQ(r.log, "ROM folder: no vr.zip in " + t.path("nowhere") + " (no such folder): looking in " +
                         t.path("data/roms") + " next\nthe game from " + t.path("data/roms") + "\n");
    // 0x2000000 bytes are 32 MiB: the regions passed in were really filled, not just reported as
    // loaded.
    EXPECT_EQ(r.regions.images[rom_regions::maincpu].size(), 0x2000000u);
    EXPECT_EQ(r.regions.game_id, "vr");
    EXPECT_EQ(dialogs.prepared, 0);
    EXPECT_FALSE(fs::exists(t.path("keep/roms")));  // a ROM folder was given: nothing is kept
}

TEST(ChooseGameSet, DefaultFolderSetIsMirroredIntoTheKeepFolder) {
    temp_tree t;
    write_good_set(t.path("data/roms"));
    scripted_dialogs dialogs;
    run_result r = choose(t.path("data"), t.path("keep"), "", dialogs);
    ASSERT_EQ(r.choice, game_set_choice::loaded);
    // A set found in the default folder is loaded without a word when no ROM folder was given.
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(read_text(t.path("keep/roms/vr.zip")), read_text(t.path("data/roms/vr.zip")));
    EXPECT_EQ(read_text(t.path("keep/roms/model1io.zip")), read_text(t.path("data/roms/model1io.zip")));

    // Copies of the same size are left alone on the next run...
    const std::string marked(fs::file_size(t.path("keep/roms/vr.zip")), 'k');
    // The same length but other contents: copying again would replace the "k" bytes, so the check
    // below would notice. The load still succeeds, as data/roms is read before the kept copy.
    t.file("keep/roms/vr.zip", marked);
    ASSERT_EQ(choose(t.path("data"), t.path("keep"), "", dialogs).choice, game_set_choice::loaded);
    EXPECT_EQ(read_text(t.path("keep/roms/vr.zip")), marked);
    // ...and nothing is kept when the keep folder is the data folder.
    temp_tree u;
    write_good_set(u.path("data/roms"));
    // The empty keep text is what settle_folders gives in portable mode, where there is no second
    // folder to copy to.
    ASSERT_EQ(choose(u.path("data"), "", "", dialogs).choice, game_set_choice::loaded);
    // Counts the entries directly below the tree's root, so a stray folder made from the empty
    // keep text would show up here.
    EXPECT_EQ(std::distance(fs::directory_iterator(u.path()), fs::directory_iterator()), 1);  // only "data"
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(ChooseGameSet, KeptSetWhenTheDataFolderHasNone) {
    temp_tree t;
    write_good_set(t.path("keep/roms"));
    scripted_dialogs dialogs;
    const run_result r = choose(t.path("data"), t.path("keep"), "", dialogs);
    EXPECT_EQ(r.choice, game_set_choice::loaded);
    // Unlike the default folder, the kept one is named in the log.
    EXPECT_EQ(r.log, "the game from " + t.path("keep/roms") + "\n");
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(ChooseGameSet, IncompleteSetInTheRomFolder) {
    // Only vr.zip: the load fails for the I/O BIOS.
    const std::string bios_missing = "Missing or damaged Model 1 I/O BIOS epr-14869b.25 (model1io.zip).";
    {
        temp_tree t;
        // The game archive alone, so the set is found but can't be loaded completely.
        vr_set().game_zip().write(t.folder("mine") + "/vr.zip");
        write_good_set(t.path("data/roms"));
        scripted_dialogs dialogs;
        const run_result r = choose(t.path("data"), "", t.path("mine"), dialogs);
        EXPECT_EQ(r.choice, game_set_choice::loaded);
        // Two lines: the folder being tried, then why it failed together with the folder used
        // instead.
        EXPECT_EQ(r.log, "the game from the ROM folder " + t.path("mine") + "\nthe ROM folder's set: " +
                             bios_missing + "; the game from " + t.path("data/roms") + "\n");
    }
    {
        // No ROM folder of the player's: the first prompt leads with the reason.
        temp_tree t;
        vr_set().game_zip().write(t.folder("data/roms") + "/vr.zip");
        scripted_dialogs dialogs;
        // An empty pick cancels the dialog, which ends the search after one prompt.
        dialogs.picks = {""};
        const run_result r = choose(t.path("data"), "", "", dialogs);
        EXPECT_EQ(r.choice, game_set_choice::gave_up);
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0], first_prompt(t.path("data/roms"), bios_missing + "\n\n"));
        // A player who cancels has quit on purpose, so the exit code is 0.
        EXPECT_EQ(exit_code_without_set(r.choice, false), 0);
    }
    {
        // The player's folder had none, the default folder's set failed: no retry, the prompt follows.
        temp_tree t;
        vr_set().game_zip().write(t.folder("data/roms") + "/vr.zip");
        t.folder("mine");
        scripted_dialogs dialogs;
        dialogs.picks = {""};
        const run_result r = choose(t.path("data"), "", t.path("mine"), dialogs);
        EXPECT_EQ(r.choice, game_set_choice::gave_up);
        EXPECT_EQ(r.log, "ROM folder: no vr.zip in " + t.path("mine") + ": looking in " + t.path("data/roms") +
                             " next\nthe game from " + t.path("data/roms") + "\n");
        ASSERT_EQ(dialogs.messages.size(), 1u);
        // The reason comes from the set in data/roms, but the copy folder named is the player's
        // own, even though that one was empty.
        EXPECT_EQ(dialogs.messages[0], first_prompt(t.path("mine"), bios_missing + "\n\n"));
    }
}

TEST(ChooseGameSet, WrongPickThenRightOne) {
    temp_tree t;
    write_good_set(t.path("downloads"));
    // A readable archive with an unrelated member, so the pick is turned down for what it contains
    // and not for being broken.
    test_support::zip_builder().add("a.bin", {1, 2, 3, 4}).write(t.path("downloads/other.zip"));
    scripted_dialogs dialogs;
    dialogs.picks = {t.path("downloads/other.zip"), t.path("downloads/vr.zip")};
    const run_result r = choose(t.path("data"), t.path("keep"), "", dialogs);
    ASSERT_EQ(r.choice, game_set_choice::loaded);
    // Two dialogs were opened, but preparing is done once.
    EXPECT_EQ(dialogs.prepared, 1);
    const std::string copy = t.path("data/roms");
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0], first_prompt(copy));
    // The refusal gives only the file's name, not its whole path, and leaves out the pairing
    // advice of the first prompt.
    EXPECT_EQ(dialogs.messages[1], "other.zip isn't the arcade Virtua Racing set.\n\nChoose your vr.zip.\n\nIt's copied "
                                   "into " + copy + ", so you only do this once.");
    EXPECT_EQ(read_text(copy + "/vr.zip"), read_text(t.path("downloads/vr.zip")));
    // Only vr.zip was picked; the I/O archive lying beside it is copied along.
    EXPECT_EQ(read_text(copy + "/model1io.zip"), read_text(t.path("downloads/model1io.zip")));
    // The copy is written under this name and then renamed, so nothing must be left of it.
    EXPECT_FALSE(fs::exists(copy + "/vr.zip.tmp"));
    EXPECT_TRUE(fs::exists(t.path("keep/roms/vr.zip")));  // and mirrored
}

TEST(ChooseGameSet, PickedSetWithoutItsIoArchiveAndCopyOntoItself) {
    temp_tree t;
    // The copy folder already holds the I/O archive; the pick comes without one.
    vr_set().io_zip().write(t.folder("data/roms") + "/model1io.zip");
    // No I/O archive lies beside the pick, so the one already in the copy folder has to complete
    // the set and must survive the copying.
    vr_set().game_zip().write(t.folder("downloads") + "/vr.zip");
    scripted_dialogs dialogs;
    dialogs.picks = {t.path("downloads/vr.zip")};
    EXPECT_EQ(choose(t.path("data"), "", "", dialogs).choice, game_set_choice::loaded);

    // A set picked from the copy folder itself is copied onto itself and
    // loads: here the player adds the missing I/O archive beside it first.
    temp_tree u;
    const std::string copy = u.path("data/roms");
    // With vr.zip alone the first load fails, which is why the prompt below starts with the
    // missing BIOS.
    vr_set().game_zip().write(u.folder("data/roms") + "/vr.zip");
    // Kept to show that copying the file onto itself neither empties nor changes it.
    const std::string before = read_text(copy + "/vr.zip");
    scripted_dialogs again;
    again.picks = {copy + "/vr.zip"};
    // Runs after the first load has failed and before the pick is returned, so only the second
    // load can find the archive.
    again.before_pick = [&] { vr_set().io_zip().write(copy + "/model1io.zip"); };
    EXPECT_EQ(choose(u.path("data"), "", "", again).choice, game_set_choice::loaded);
    // One message means that the second load succeeded without another prompt.
    ASSERT_EQ(again.messages.size(), 1u);
    EXPECT_EQ(again.messages[0],
              first_prompt(copy, "Missing or damaged Model 1 I/O BIOS epr-14869b.25 (model1io.zip).\n\n"));
    EXPECT_EQ(read_text(copy + "/vr.zip"), before);
    EXPECT_FALSE(fs::exists(copy + "/vr.zip.tmp"));
    EXPECT_FALSE(fs::exists(copy + "/model1io.zip.tmp"));
}

TEST(ChooseGameSet, IncompletePickAsksAgain) {
    temp_tree t;
    // The identifying member alone makes the game's set, but not a complete one.
    test_support::zip_builder()
        .add("epr-14878a.4", vr_set().member("epr-14878a.4"))
        .write(t.folder("downloads") + "/vr.zip");
    scripted_dialogs dialogs;
    // The second, empty pick is needed to end the loop, since an incomplete set leads to another
    // prompt.
    dialogs.picks = {t.path("downloads/vr.zip"), ""};
    EXPECT_EQ(choose(t.path("data"), "", "", dialogs).choice, game_set_choice::gave_up);
    ASSERT_EQ(dialogs.messages.size(), 2u);
    // The first four missing members are named and the rest counted: 4 and 30 more make 34. Only
    // the start is compared; the whole message is printed on failure.
    EXPECT_TRUE(dialogs.messages[1].starts_with(
        "This isn't a complete Virtua Racing set (arcade set \"vr\"). Missing: opr14742.bin, opr14743.bin, "
        "opr14744.bin, opr14745.bin and 30 more.\n\n" + pairing + "\n\nChoose the arcade \"vr\" set (vr.zip)."))
        << dialogs.messages[1];
    EXPECT_TRUE(fs::exists(t.path("data/roms/vr.zip")));  // the copy was made before the check
}

TEST(ChooseGameSet, CopyFailureThenCancel) {
    temp_tree t;
    write_good_set(t.path("downloads"));
    // A plain file in the folder's place means that nothing can be written below it.
    t.file("data/roms", "a file where the ROM folder should be");
    scripted_dialogs dialogs;
    dialogs.picks = {t.path("downloads/vr.zip"), ""};
    const run_result r = choose(t.path("data"), "", "", dialogs);
    EXPECT_EQ(r.choice, game_set_choice::gave_up);
    const std::string copy = t.path("data/roms");
    ASSERT_EQ(dialogs.messages.size(), 2u);
    // The reason names the temporary file, because that is the one the copy tries to open.
    EXPECT_EQ(dialogs.messages[1],
              "Couldn't copy it into " + copy + ": can't write " + copy + "/vr.zip.tmp\n\nChoose your vr.zip.");
    // The file in the way must be neither removed nor overwritten.
    EXPECT_EQ(read_text(copy), "a file where the ROM folder should be");
}

TEST(ChooseGameSet, NobodyToAsk) {
    temp_tree t;
    {
        scripted_dialogs dialogs;
        // The last argument hides the program: no box and no picker, just a line in the log.
        const run_result r = choose(t.path("data"), t.path("keep"), "", dialogs, true);
        EXPECT_EQ(r.choice, game_set_choice::gave_up);
        EXPECT_EQ(r.log, "no game found in " + t.path("data/roms") + " (hidden: no picker)\n");
        EXPECT_EQ(dialogs.prepared, 0);
        // Nobody could have cancelled a hidden run, so the same result that gives 0 for a player
        // gives 1 here.
        EXPECT_EQ(exit_code_without_set(r.choice, true), 1);
    }
    {
        // A box that can't be shown is a failed start, not a player who quit.
        scripted_dialogs dialogs;
        dialogs.boxes_work = false;
        const run_result r = choose(t.path("data"), "", "", dialogs);
        EXPECT_EQ(r.choice, game_set_choice::failed);
        // The prompt that couldn't be shown goes to standard error, so its text isn't lost.
        EXPECT_EQ(r.log, first_prompt(t.path("data/roms")) + "\n");
        EXPECT_EQ(exit_code_without_set(r.choice, false), 1);
    }
    {
        scripted_dialogs dialogs;
        dialogs.picks = {"!"};
        const run_result r = choose(t.path("data"), "", "", dialogs);
        // A missing picker counts as giving up, not as a failed start, because the second box
        // could still tell the player what to do.
        EXPECT_EQ(r.choice, game_set_choice::gave_up);
        ASSERT_EQ(dialogs.messages.size(), 2u);
        EXPECT_EQ(dialogs.messages[1], "There's no file picker here. Put your vr.zip and model1io.zip in this folder, "
                                       "then start the game again:\n\n" + t.path("data/roms"));
        // The folder named in the message has to exist, so that the player can put the archives
        // there.
        EXPECT_TRUE(fs::is_directory(t.path("data/roms")));
    }
}

TEST(CopyFileSafely, Failures) {
    temp_tree t;
    std::string error;
    EXPECT_FALSE(copy_file_safely(t.path("none"), t.path("to"), error));
    EXPECT_EQ(error, "can't read " + t.path("none"));
    t.file("from", "data");
    // Missing parent folders are not made by the copy; the caller has to see to them.
    EXPECT_FALSE(copy_file_safely(t.path("from"), t.path("no/such/folder/to"), error));
    EXPECT_EQ(error, "can't write " + t.path("no/such/folder/to") + ".tmp");
    // The target is a folder: the rename fails and the temporary is removed.
    t.folder("to_folder/inside");
    EXPECT_FALSE(copy_file_safely(t.path("from"), t.path("to_folder"), error));
    EXPECT_EQ(error, "couldn't write " + t.path("to_folder"));
    EXPECT_FALSE(fs::exists(t.path("to_folder.tmp")));
    // Reading a folder fails part-way: nothing is left behind either.
    EXPECT_FALSE(copy_file_safely(t.path("to_folder"), t.path("copy"), error));
    // The text is "couldn't write" and not "can't read" because opening the folder works and only
    // the reading fails.
    EXPECT_EQ(error, "couldn't write " + t.path("copy"));
    EXPECT_FALSE(fs::exists(t.path("copy")));
    EXPECT_FALSE(fs::exists(t.path("copy.tmp")));
    EXPECT_TRUE(copy_file_safely(t.path("from"), t.path("copy"), error));
    EXPECT_EQ(read_text(t.path("copy")), "data");
}

TEST(ExtractedImages, RequiredAndOptionalImages) {
    temp_tree t;
    const char* required[] = {"maincpu", "copro_tables", "polygons", "sndcpu", "pcm1", "pcm2"};
    // Each file holds its own name, so an image loaded into the wrong region would be noticed.
    for (const char* name : required) t.file(std::string("images/") + name + ".bin", name);
    rom_regions regions;
    // Leftovers of an earlier load: both the optional image and the playback flag must be cleared
    // by the next one.
    regions.images[rom_regions::mpeg] = {1, 2, 3};
    regions.playback_machine = true;
    load_roms_from_files(regions, t.path("images"), "vr");
    EXPECT_EQ(regions.game_id, "vr");
    EXPECT_FALSE(regions.playback_machine);
    for (int i = 0; i < rom_regions::count; ++i) {
        const std::string name(rom_regions::names[i]);
        const bool is_required = std::find(std::begin(required), std::end(required), name) != std::end(required);
        // An optional image without a file is no error and ends up empty.
        EXPECT_EQ(std::string(regions.images[i].begin(), regions.images[i].end()), is_required ? name : "") << name;
    }
    // The same folder again, now with an optional image, which is picked up: "tgp" is 3 bytes.
    t.file("images/tgp_program.bin", "tgp");
    load_roms_from_files(regions, t.path("images"), "vr");
    EXPECT_EQ(regions.images[rom_regions::tgp_program].size(), 3u);
}

TEST(ExtractedImagesDeathTest, MissingOrUnreadableImage) {
    temp_tree t;
    // Every required image but polygons, so the message must name exactly that one.
    for (const char* name : {"maincpu", "copro_tables", "sndcpu", "pcm1", "pcm2"}) t.file(std::string("x/") + name + ".bin");
    rom_regions regions;
    // EXPECT_EXIT runs the call in a child process, so its exit with code 1 doesn't end the test
    // program. The text is a regular expression, hence the escaped bracket.
    EXPECT_EXIT(load_roms_from_files(regions, t.path("x"), "vr"), testing::ExitedWithCode(1),
                "missing " + t.path("x") + "/polygons.bin \\(");
    // A folder with the image's name exists but can't be read as a file, which must end the start
    // as well.
    t.folder("x/polygons.bin");
    EXPECT_EXIT(load_roms_from_files(regions, t.path("x"), "vr"), testing::ExitedWithCode(1), "polygons.bin");
    t.file("big.bin", "0123456789");
    // The file has 10 bytes and the limit is 9, so it is one byte too long.
    EXPECT_EXIT(read_whole_file(t.path("big.bin"), "vr", 9), testing::ExitedWithCode(1), "big.bin");
}

} // namespace
