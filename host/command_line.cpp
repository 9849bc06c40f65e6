/*
 * Turns the program's arguments into a run_options record and refuses combinations that can't run
 * together. The scan goes left to right and judges one argument and its value at a time; rules
 * that join two options wait for check_options, so options may come in any order. choose_cabinets
 * decides between one and two cabinets without printing, and check_options calls it partway
 * through to know which of its later rules apply. A refusal made here goes through fail, which
 * prints the line and gives the exit code to return.
 */
#include "host/command_line.h"

#include "host/screen_picture.h"
#include "startup/folders.h"

#include <charconv>
#include <climits>
#include <cstdio>

namespace {

// A whole base-10 number (at least one digit, nothing after it) in [low, high].
bool whole_number(std::string_view text, int64_t low, int64_t high, int64_t& value) {
    const char* end = text.data() + text.size();
    // from_chars takes no leading blank or plus sign and stops at the first character that isn't a
    // digit, so "80x" parses as 80 but leaves at short of end and is refused. A number too large
    // for 64 bits comes back as an error, not wrapped round.
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && at == end && value >= low && value <= high;
}

// --scale: a leading decimal number, 0 for text that isn't one; a number
// past int's range is kept at int's end, which the later clamp makes 1 or 6.
int scale_value(std::string_view text) {
    // Blanks and a plus sign are skipped by hand because from_chars accepts neither.
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    text.remove_prefix(start);
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    int value = 0;
    const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // On overflow from_chars leaves value untouched, so the sign still at the front of the text
    // picks the end: "99999999999" gives INT_MAX.
    if (error == std::errc::result_out_of_range) return text[0] == '-' ? INT_MIN : INT_MAX;
    // Text after the number is ignored, unlike in whole_number: "3x" gives 3 and "2.5" gives 2.
    return error == std::errc() ? value : 0;
}

// One line on standard error; the run ends with exit code 2.
int fail(const std::string& line) {
    // The line is passed as an argument, not as the format, so a percent sign in a path or option
    // prints as it stands.
    std::fprintf(stderr, "%s\n", line.c_str());
    return 2;
}

} // namespace

const char* const usage_text =
    "usage: virtua-racing [options] [folder]\n"
    "Plays Virtua Racing from your own ROM set (vr.zip with model1io.zip beside it).\n"
    "\n"
    "  --roms FOLDER            the folder holding the ROM set (also --roms=FOLDER)\n"
    "  --scale N                the render scale, 1 to 6\n"
    "  --aspect SHAPE           auto, 4:3, 16:10, 16:9, 21:9 or 32:9\n"
    "  --fullscreen, --window   start full screen or in a window\n"
    "  --arcade                 one cabinet, played like the arcade: boot screen and coins\n"
    "  --interp                 run the game's program on the interpreter, not recompiled\n"
    "  --recompiler-map FILE    the recompiler's code map instead of the game's own\n"
    "  --replay-inputs FILE     replay an input recording from a cold boot, then play on\n"
    "                           from where it ends (--replay-until FRAME: from that frame)\n"
    "  --record-inputs FILE     with --replay-inputs: record the replayed frames and your\n"
    "                           play after them (saved when you pause, reset or quit)\n"
    "  --local-multiplayer, --split-screen, --split-layout side-by-side|top-bottom\n"
    "                           two cabinets on one computer, as a plain start plays\n"
    "  --link-player 1|2, --link-port PORT\n"
    "                           a linked race between two copies of the program\n"
    "  --help                   this text\n"
    "  folder                   a folder of extracted ROM images (maincpu.bin, ...)\n"
    "\n"
    "Settings, saves, screenshots and log.txt are kept in the data folder\n"
    "(~/.local/share/Virtua Racing Mirvex, or M1_DATA).\n";

int read_command_line(int argc, const char* const* argv, run_options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        // Without a next argument this is an empty view, so a branch may compare it without
        // testing has_value first.
        const std::string_view value = has_value ? std::string_view(argv[i + 1]) : std::string_view();
        int64_t number = 0;
        // Options that take a value fall through to "unknown option" when
        // they stand last.
        if (arg == "--roms" && has_value) {
            o.roms = value;
            // A branch that uses the value steps past it here; otherwise the loop would read the
            // folder as an argument of its own.
            ++i;
        } else if (arg == "--scale" && has_value) {
            o.scale = scale_value(value);
            ++i;
        } else if (arg == "--link-port" && has_value) {
            if (!whole_number(value, 1024, 65535, number))
                return fail(std::string(arg) + " needs a port from 1024 to 65535");
            // The range check has already passed, so narrowing from 64 bits loses nothing.
            o.link_port = static_cast<int>(number);
            // link_port has a usable default, so only this flag tells the later checks that a port
            // was asked for.
            o.link_port_given = true;
            ++i;
        } else if (arg == "--link-player" && has_value) {
            if (!whole_number(value, 1, 2, number)) return fail(std::string(arg) + " needs 1 or 2");
            o.link_player = static_cast<int>(number);
            ++i;
        } else if (arg == "--split-screen" || arg == "--local-multiplayer") {
            o.two_cabinets = true;
        } else if (arg == "--split-layout") {
            // When the option stands last the value is empty and matches neither word, so it gets
            // this message instead of "unknown option".
            if (value == "side-by-side") o.split_layout = 1;
            else if (value == "top-bottom") o.split_layout = 2;
            else return fail("--split-layout needs side-by-side or top-bottom");
            o.split_layout_given = true;
            ++i;
        } else if (arg.starts_with("--roms=")) {
            // Seven is the length of "--roms=". Nothing after the equals sign leaves roms empty,
            // which counts as not given.
            o.roms = arg.substr(7);
        } else if (arg == "--recompiler-map") {
            // A value that starts with a dash is refused, so a forgotten path doesn't swallow the
            // option after it.
            if (!has_value || value.starts_with("-")) return fail("--recompiler-map needs a file path");
            o.code_map = value;
            ++i;
        } else if (arg == "--interp") {
            o.interpreted = true;
        } else if (arg == "--help") {
            o.help = true;
            // Arguments after --help are not looked at, but an error before it has already ended
            // the scan.
            return 0;
        } else if (arg == "--arcade") {
            o.arcade = true;
        } else if (arg == "--preview-credits") {
            o.preview_credits = true;
        } else if (arg == "--replay-inputs" && has_value) {
            o.replay_file = value;
            ++i;
        } else if (arg == "--record-inputs" && has_value) {
            o.record_file = value;
            ++i;
        } else if (arg == "--replay-until" && has_value) {
            // The lower bound of 1 keeps a given frame apart from the default of -1, which
            // check_options reads as not given.
            if (!whole_number(value, 1, INT64_MAX, number))
                return fail("--replay-until needs a frame number from 1 on");
            o.replay_until = number;
            ++i;
        } else if (arg == "--aspect" && has_value) {
            // A name that matches none of the shapes leaves picture_shape as it was.
            for (int shape = 0; shape < 6; ++shape)
                if (value == shape_name(shape, false)) o.picture_shape = shape;
            ++i;
        } else if (arg == "--fullscreen") {
            // This and --window write the same field, so the later of the two wins.
            o.fullscreen = 1;
        } else if (arg == "--window") {
            o.fullscreen = 0;
        } else if (arg.starts_with("-psn_")) {
            // macOS hands a process serial number to programs started from the Finder.
        } else if (arg.starts_with("--")) {
            // Only a double dash is caught here; an argument with a single dash goes on to
            // take_bare_argument.
            return fail("unknown option " + std::string(arg));
        } else if (int code = take_bare_argument(std::string(arg), o.image_folder)) {
            return code;
        }
    }
    return 0;
}

cabinet_choice choose_cabinets(const run_options& o, const option_facts& f) {
    // An explicit request is answered before the exclusions, so check_options can refuse a clash
    // with a message instead of the run quietly using one cabinet.
    if (o.two_cabinets) return cabinet_choice::two_asked;
    // The credits preview counts as a replay although replay_file is empty with it.
    const bool input_replay = !o.replay_file.empty() || o.preview_credits;
    // --interp is not in this list, so it alone still allows two automatic cabinets, while
    // --arcade alone brings the run down to one.
    const bool excluded = o.arcade || o.link_player != 0 || o.link_port_given || input_replay ||
                          !o.record_file.empty() || !o.code_map.empty() || f.script;
    return f.two_cabinets_supported && !excluded ? cabinet_choice::two_automatic : cabinet_choice::one;
}

int check_options(const run_options& o, const option_facts& f, bool (*path_exists)(const std::string&)) {
    const bool input_replay = !o.replay_file.empty() || o.preview_credits;
    if (o.preview_credits && (f.game_id != "swa" || !o.replay_file.empty() || !o.record_file.empty() ||
                              o.replay_until >= 0))
        return fail("--preview-credits requires SWA without input replay or recording options");
    if (!o.code_map.empty() && (o.interpreted || o.two_cabinets || o.link_player != 0))
        return fail("--recompiler-map requires single-cabinet native execution without --interp");
    // The flag is tested because split_layout has a default. Cabinets chosen automatically don't
    // satisfy this: the layout option needs the explicit request.
    if (o.split_layout_given && !o.two_cabinets) return fail("--split-layout needs --split-screen");

    const cabinet_choice cabinets = choose_cabinets(o, f);
    // Only the asked-for case needs these tests, since the automatic choice is never made while
    // one of them holds.
    if (cabinets == cabinet_choice::two_asked &&
        (!f.two_cabinets_supported || o.link_player != 0 || o.link_port_given || o.arcade || input_replay ||
         !o.record_file.empty() || f.script))
        return fail("two-cabinet modes require a game supporting local multiplayer and PC play without "
                    "--link-player/--link-port, input replay, or M1_SCRIPT; --fullscreen requires "
                    "--local-multiplayer/--split-screen");
    if (cabinets == cabinet_choice::one) {
        if (o.link_port_given && o.link_player == 0) return fail("--link-port needs --link-player");
        if (o.link_player != 0 && (f.game_id != "vr" || o.arcade || input_replay))
            return fail("--link-player is experimental VR-only, in PC play style, without input replay");
    }
    if (!o.record_file.empty() && o.replay_file.empty())
        return fail("--record-inputs needs --replay-inputs: it records the replayed prefix plus the manual play "
                    "after it");
    // The disk is asked only when a recording is named and the checks before this have passed.
    if (!o.record_file.empty() && path_exists(o.record_file))
        return fail("--record-inputs " + o.record_file +
                    ": the file is already there; give a new name (or delete it) to keep the earlier recording safe");
    // The preview with a frame limit was refused at the top, so what passes here has a replay
    // file.
    if (o.replay_until >= 0 && !input_replay) return fail("--replay-until needs --replay-inputs");
    // Virtua Racing is admitted too: it is the one game this program plays,
    // and its recordings replay the same way.
    if (input_replay && ((f.game_id != "swa" && f.game_id != "wingwar" && f.game_id != "vr") || f.script))
        return fail("--replay-inputs supports SWA and Wing War and cannot be combined with M1_SCRIPT");
    return 0;
}
