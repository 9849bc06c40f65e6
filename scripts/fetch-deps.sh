#!/usr/bin/env bash
# Runs inside the build root (as root): fetches the two libraries that Debian
# ships only inside other source packages, checks them against pinned hashes
# and unpacks the folders the build uses into /opt/m1deps.
#   sljit: src/sljit of bookworm's pcre2 10.42 (this exact copy: later copies
#          keep the version number but change the API)
#   ymfm:  src/engine/platform/sound/ymfm of trixie's furnace
# Uses a private apt configuration; the root's own source lists stay untouched.
set -euo pipefail

MIRROR="${M1_MIRROR:?}"
DEST=/opt/m1deps
WORK=/var/tmp/m1deps
STAMP="$DEST/.complete-v1"

[[ -f "$STAMP" ]] && exit 0

declare -A DSC_SHA256=(
    [pcre2_10.42-1.dsc]=726dafe7a8d07332d4df61edf23f384ddb158b2b263846273d1103b6b9a7c176
    [furnace_0.6.8.1+git20250403+ds-1.dsc]=4803a6c4da896ae08603c9bd2d71ab6dd8abe7af81c3b0048be32c0ff11835ff
)

rm -rf "$WORK"
mkdir -p "$WORK/apt/lists/partial" "$WORK/apt/cache/archives/partial" "$WORK/src"
cat > "$WORK/apt/sources.list" <<EOF
deb-src $MIRROR bookworm main
deb-src $MIRROR trixie main
EOF
APT_OPTS=(-o "Dir::Etc::SourceList=$WORK/apt/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
          -o "Dir::State::Lists=$WORK/apt/lists" -o "Dir::Cache=$WORK/apt/cache"
          -o "APT::Get::Only-Source=true" -o "Acquire::Check-Valid-Until=false")
apt-get "${APT_OPTS[@]}" update -qq
cd "$WORK/src"
# apt-get source runs as the unprivileged _apt user when it can; let it write here.
chown _apt "$WORK/src" 2>/dev/null || true
apt-get "${APT_OPTS[@]}" source --download-only pcre2=10.42-1 furnace=0.6.8.1+git20250403+ds-1

for dsc in "${!DSC_SHA256[@]}"; do
    echo "${DSC_SHA256[$dsc]}  $dsc" | sha256sum -c --quiet - || { echo "hash mismatch: $dsc" >&2; exit 1; }
done

# dpkg-source checks every file against the (pinned) .dsc before unpacking.
dpkg-source -x pcre2_10.42-1.dsc pcre2 >/dev/null
dpkg-source -x furnace_0.6.8.1+git20250403+ds-1.dsc furnace >/dev/null

rm -rf "$DEST"
mkdir -p "$DEST"
cp -a pcre2/src/sljit "$DEST/sljit"
cp -a furnace/src/engine/platform/sound/ymfm "$DEST/ymfm"
cd /
rm -rf "$WORK"
touch "$STAMP"
echo "fetch-deps: sljit and ymfm unpacked into $DEST"
