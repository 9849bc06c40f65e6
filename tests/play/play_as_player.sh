#!/usr/bin/env bash
# Plays as an ordinary user, from the host: scripts/play run by someone who is
# not root, in their own copy of the clone, with a synthetic set in a folder
# outside the clone and their home. Switching users needs root, so
# scripts/test runs this when it is root.
#   tests/play/play_as_player.sh [BUILD_DIR]   (a build holding write_synthetic_set;
#                                               default build/release)
set -euo pipefail
project="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$project/build/release}"
if [[ $EUID -ne 0 ]]; then
    echo "play as a player: skipped (switching to an ordinary user needs root)"
    exit 0
fi
failures=0
fail() { echo "play as a player: FAIL: $*" >&2; failures=$((failures + 1)); }
has() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }

# An unused user id, with no account: nothing is left on the machine.
uid=61000
while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
if ! why="$(setpriv --reuid="$uid" --regid="$uid" --clear-groups bwrap --ro-bind / / --unshare-pid true 2>&1)"; then
    echo "play as a player: skipped (ordinary users can't make a sandbox on this machine: $why)"
    exit 0
fi
work="$(mktemp -d /tmp/m1-play-check.XXXXXX)"
trap 'rm -rf --one-file-system "$work"' EXIT
chmod 755 "$work"
mkdir "$work/home" "$work/no-set-home" "$work/clone"
# The player's own clone: this tree's files, without its builds.
git -C "$project" ls-files -z --cached --others --exclude-standard \
    | tar -C "$project" --null -T - -cf - | tar -C "$work/clone" -xf -
set_folder="build/play-check-set-$$"
M1_BUILDROOT_ISOLATED=1 "$project/scripts/buildroot" run "$build/tests/play/write_synthetic_set" "$set_folder"
mv "$project/$set_folder" "$work/roms"
chown -R "$uid:$uid" "$work/home" "$work/no-set-home" "$work/clone" "$work/roms"

# play <home> <output file> [VAR=value ...] -- [program arguments ...]
play() {
    local home="$1" out="$2" env=()
    shift 2
    while [[ "$1" != -- ]]; do env+=("$1"); shift; done
    shift
    (cd "$work/clone" && setpriv --reuid="$uid" --regid="$uid" --clear-groups \
        env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME="$home" \
        ${M1_BUILDROOT_CACHE:+M1_BUILDROOT_CACHE="$M1_BUILDROOT_CACHE"} "${env[@]}" \
        scripts/play "$@") >"$out" 2>&1
}

data="$work/home/.local/share/Virtua Racing Mirvex"
hidden=(M1_HIDDEN=1 M1_QUIT_AFTER=0 SDL_VIDEO_DRIVER=dummy SDL_AUDIO_DRIVER=dummy)
# The synthetic set's program is no game: arcade play style runs no hidden
# boot before the run's zero passes.

# 1. The set from --roms, outside the clone; the data folder is in the
#    player's real home and belongs to them.
if play "$work/home" "$work/first.txt" "${hidden[@]}" -- --roms "$work/roms" --arcade; then
    has "$data/log.txt" "ROM folder (--roms): $work/roms
the game from the ROM folder $work/roms"
    [[ "$(stat -c %u "$data" "$data/log.txt" | sort -u)" == "$uid" ]] || fail "the data folder isn't the player's"
else
    fail "the first run ended with $? ($(cat "$work/first.txt"))"
fi
[[ "$(ls "$work/roms")" == $'model1io.zip\nvr.zip' ]] || fail "the ROM folder changed: $(ls "$work/roms")"

# The first build says what it does and shows its progress, not the compiler.
has "$work/first.txt" "play: setting up the build in build/play"
has "$work/first.txt" "play: building: 100%, done"
if grep -qE '^(In file included|/usr/bin/c\+\+|\[[0-9]+/[0-9]+\] )' "$work/first.txt"; then
    fail "the first build printed the compiler's output"
fi

# Nothing to rebuild: the program starts (and here stops at once, on an
# unknown option) with nothing said by the scripts, and the start's work is
# printed: the processor time of the whole start (user and system, the
# program's own moment included) and the wall clock, which other work on the
# machine stretches. A start that set up or rebuilt anything costs several
# seconds of processor time and fails here.
TIMEFORMAT='%R %U %S'
{ time play "$work/home" "$work/quick.txt" -- --no-such-option; } 2>"$work/quick-time.txt" && code=0 || code=$?
read -r wall user system <"$work/quick-time.txt"
work_ms=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%d", (u + s) * 1000 }')
echo "play as a player: a start with nothing to rebuild: ${work_ms} ms of processor time, ${wall} s on the wall"
[[ $code -eq 2 ]] || fail "an unknown option ended with $code ($(cat "$work/quick.txt"))"
[[ "$(cat "$work/quick.txt")" == "unknown option --no-such-option" ]] \
    || fail "nothing to rebuild, yet play said: $(cat "$work/quick.txt")"
((work_ms < 3000)) || fail "a start with nothing to rebuild took $work_ms ms of processor time"

# --help: the program's usage, exit code 0.
if play "$work/home" "$work/help.txt" -- --help; then
    has "$work/help.txt" "usage: virtua-racing [options] [folder]"
else
    fail "--help ended with $? ($(cat "$work/help.txt"))"
fi

# The test game as a plain start plays it (two cabinets, one running; its
# M1_QUIT_AFTER counts the session's frames, about 8 s of them here) with no
# sound device, at a terminal: each sound problem is told there once (the
# watchdog retries every two seconds, about three times here). The first
# --test-game builds its writer too.
if command -v script >/dev/null; then
    quoted="$(printf '%q ' env M1_HIDDEN=1 M1_QUIT_AFTER=450 M1_SAVE=1 SDL_VIDEO_DRIVER=dummy \
        scripts/play --test-game)"
    (cd "$work/clone" && setpriv --reuid="$uid" --regid="$uid" --clear-groups \
        env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME="$work/home" TERM=dumb \
        ${M1_BUILDROOT_CACHE:+M1_BUILDROOT_CACHE="$M1_BUILDROOT_CACHE"} \
        script -qec "$quoted" /dev/null) >"$work/no-sound.txt" 2>&1 || true
    has "$work/no-sound.txt" "no audio: "
    repeated="$(tr -d '\r' <"$work/no-sound.txt" | grep -iE 'sound|audio|playback' | sort | uniq -d)"
    [[ -z "$repeated" ]] || fail "sound problems told more than once on the terminal: $repeated"
    # The test game and its saves in a folder of their own in the data folder.
    [[ -f "$data/test-game/maincpu.bin" && -f "$data/test-game/nvram.sav" ]] \
        || fail "the test game and its saves aren't in the data folder's test-game"
fi

# 2. No --roms: the ROM folder the player keeps in settings.ini, still
#    outside the clone and the home.
mkdir -p "$data"
printf 'roms_folder = %s\n' "$work/roms" > "$data/settings.ini"
chown "$uid:$uid" "$data" "$data/settings.ini"
if play "$work/home" "$work/second.txt" "${hidden[@]}" -- --arcade; then
    has "$data/log.txt" "ROM folder (settings.ini): $work/roms"
else
    fail "the second run ended with $? ($(cat "$work/second.txt"))"
fi

# 3. No set, no display, not hidden: the prompt reaches the terminal, naming
#    a folder in the player's home, and the run ends with 1.
no_set="$work/no-set-home/.local/share/Virtua Racing Mirvex"
code=0
play "$work/no-set-home" "$work/third.txt" -- || code=$?
[[ $code -eq 1 ]] || fail "a run with no set and no display ended with $code"
has "$work/third.txt" "It's copied into $no_set/roms, so you only do this once."
has "$work/third.txt" "(the log: $no_set/log.txt)"

if ((failures)); then
    echo "play as a player: $failures failed" >&2
    exit 1
fi
echo "play as a player: ok (the first build with its progress, a quiet start with nothing to rebuild, --help, the test game without sound, a run from --roms, one from settings.ini, one with no set)"
