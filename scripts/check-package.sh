#!/usr/bin/env bash
# Builds the Debian package and checks it: its contents, the desktop entry and the AppStream
# metainfo (validated), the recorder's service (the unit verified by systemd-analyze with the
# example station, the example's settings, the script that creates the service's user), and
# that the programs taken out of it answer --version. CI runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

tools=(desktop-file-utils appstream systemd)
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
for path in ./usr/bin/vantrel ./usr/bin/vantrel-record ./usr/bin/vantrel-collect ./usr/bin/norv-sim \
        ./usr/share/applications/com.delroka.Vantrel.desktop \
        ./usr/share/icons/hicolor/scalable/apps/com.delroka.Vantrel.svg \
        ./usr/share/metainfo/com.delroka.Vantrel.metainfo.xml \
        ./usr/share/man/man1/vantrel.1 ./usr/share/man/man1/vantrel-record.1 \
        ./usr/share/man/man1/vantrel-collect.1 ./usr/share/man/man1/norv-sim.1 \
        "./usr/lib/systemd/system/vantrel-record@.service" ./etc/vantrel/record-example.conf \
        ./usr/share/doc/vantrel/examples/mosquitto/vantrel-stations.conf \
        ./usr/share/doc/vantrel/examples/mosquitto/vantrel-stations.acl; do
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
# The unit as systemd reads it, in a root holding this system's units and the package's files,
# for the example station; any warning fails the check.
root="$work/analyze-root"
mkdir -p "$root/usr/lib/systemd/system"
cp -a /lib/systemd/system/. "$root/usr/lib/systemd/system/"
cp -a "$work/usr" "$work/etc" "$root/"
verified="$(systemd-analyze verify --root="$root" --man=no \
    /usr/lib/systemd/system/vantrel-record@example.service 2>&1)"
if [ -n "$verified" ]; then
    echo "systemd-analyze verify: $verified" >&2
    exit 1
fi
# Every setting the unit passes on is in the example.
for setting in PORT_A PORT_B RATE MASTER SPLIT KEEP_DAYS MIN_FREE EXTRA_OPTIONS; do
    if ! grep -q "^$setting=" "$work/etc/vantrel/record-example.conf"; then
        echo "The example station lacks $setting" >&2
        exit 1
    fi
done
grep -q "^/etc/vantrel/record-example.conf\$" <(dpkg-deb -I "$deb" conffiles)
# The maintainer script that creates the service's user: valid shell, a system user in dialout.
control="$work/control"
dpkg-deb -e "$deb" "$control"
test -x "$control/postinst"
sh -n "$control/postinst"
grep -q "adduser --system --group" "$control/postinst"
grep -q "adduser vantrel-record dialout" "$control/postinst"
grep -q "^User=vantrel-record\$" "$work/usr/lib/systemd/system/vantrel-record@.service"
echo "The service unit, its example station and its user script are valid."

for program in vantrel vantrel-record vantrel-collect norv-sim; do
    env -u DISPLAY -u WAYLAND_DISPLAY "$work/usr/bin/$program" --version
done
echo "The package is complete and valid."
