#!/usr/bin/env bash
# Checks the build root's wrapper from the host: an unchanged root is a quick
# no-op; a command that fails, or is killed, inside the root leaves no mount
# and no process behind. Run as root from the clone: tools/check_buildroot.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(scripts/buildroot path)"
fail() { echo "check_buildroot: FAIL: $*" >&2; exit 1; }
mounts() { grep -c " $root" /proc/self/mountinfo || true; }

scripts/buildroot ensure
start=$(date +%s%N)
scripts/buildroot ensure
ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "unchanged root re-checked in ${ms} ms"
(( ms < 1000 )) || fail "re-check took ${ms} ms"

before=$(mounts)
set +e
scripts/buildroot run bash -c 'exit 7'; rc=$?
set -e
[[ $rc -eq 7 ]] || fail "exit code $rc, wanted 7"
[[ $(mounts) -eq $before ]] || fail "mounts left after a failing command"

marker="m1-check-$$-$RANDOM"
scripts/buildroot run bash -c "sleep 300 & exec -a $marker sleep 300" &
wrapper=$!
sleep 1
pgrep -f "$marker" >/dev/null || fail "the command did not start"
kill -KILL "$wrapper"
sleep 1
if pgrep -f "$marker" >/dev/null; then pkill -f "$marker"; fail "processes left after the wrapper was killed"; fi
if pgrep -f 'sleep 300' -P 1 >/dev/null; then fail "a background child survived"; fi
[[ $(mounts) -eq $before ]] || fail "mounts left after a kill"
echo "check_buildroot: ok"
