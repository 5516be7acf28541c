#!/usr/bin/env bash
# Builds the Debian package and checks it: its contents, the desktop entry and the AppStream
# metainfo (validated), and that the programs taken out of it answer --version. CI runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

tools=(desktop-file-utils appstream)
missing=()
for pkg in "${tools[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

deb="$(bash scripts/package.sh | tail -n 1)"
echo "== $deb"
contents="$(dpkg-deb -c "$deb")"
for path in ./usr/bin/vantrel ./usr/bin/vantrel-record ./usr/bin/norv-sim \
        ./usr/share/applications/com.delroka.Vantrel.desktop \
        ./usr/share/icons/hicolor/scalable/apps/com.delroka.Vantrel.svg \
        ./usr/share/metainfo/com.delroka.Vantrel.metainfo.xml \
        ./usr/share/man/man1/vantrel.1 ./usr/share/man/man1/vantrel-record.1 \
        ./usr/share/man/man1/norv-sim.1; do
    if ! grep -q " $path\$" <<< "$contents"; then
        echo "The package lacks $path" >&2
        exit 1
    fi
done
echo "Depends: $(dpkg-deb -f "$deb" Depends)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work"
desktop-file-validate "$work/usr/share/applications/com.delroka.Vantrel.desktop"
appstreamcli validate --no-net --pedantic "$work/usr/share/metainfo/com.delroka.Vantrel.metainfo.xml"
for program in vantrel vantrel-record norv-sim; do
    env -u DISPLAY -u WAYLAND_DISPLAY "$work/usr/bin/$program" --version
done
echo "The package is complete and valid."
