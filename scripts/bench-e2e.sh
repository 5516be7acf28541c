#!/usr/bin/env bash
# The whole application under load: a real window under Xvfb, two simulated sensors at 1 ms
# driven through connect, roles and sync, a recording running for N seconds, with the
# time-series tab shown and then with the ASD tab shown. Each run prints the process's CPU time
# per wall second, the GUI thread's share, peak RSS, the readings missing from the recorded CSV
# and the visible update rate (how often the plots' pixels change on the X screen, counted from
# outside by screen_updates); a summary at the end gives the median of each figure over the runs.
#
#   scripts/bench-e2e.sh [SECONDS [BENCH OPTIONS...]]      (default 60 s)
#
# Environment:
#   VIEWS="time-series asd"  the tabs measured, in this order within each round (default both)
#   RUNS=N                   rounds; the views (and the peer) alternate within a round, so that
#                            a busy neighbour on the machine weighs on all of them alike
#   SIZE=WxH                 the window's client size (default 1200x1000, the initial size)
#   PEER=kst                 also measures Kst (Debian package kst, installed on first use for
#                            this bench only) following a growing ASCII file of the same three
#                            traces at 2 x 1 kHz over a 60 s window, prefilled with 60 s of rows
#                            and with its update period at its fastest (40 ms), counts its
#                            visible updates the same way, and prints the CPU per visible update
#                            of the application against Kst's
#   BUILD_DIR                the bench build (default build-bench)
#   NO_BUILD=1               measures BUILD_DIR as it is, without building it first: an older
#                            build kept aside, for a before/after comparison in one session
#
# Further options go to bench_e2e_app (see bench/bench_e2e_app.cpp), e.g. --paint-stats.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RECORD="${1:-60}"
shift || true
BUILD_DIR="${BUILD_DIR:-build-bench}"
VIEWS="${VIEWS:-time-series asd}"
RUNS="${RUNS:-1}"
PEER="${PEER:-}"
SIZE="${SIZE:-1200x1000}"
SCREEN="-screen 0 1920x1200x24"
# The peer starts this long before its CPU is counted, as the application does its set-up first.
PEER_SETTLE_S=5

bash scripts/install-deps.sh
if [ "$PEER" = kst ] && ! command -v kst2 > /dev/null; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends kst
elif [ -n "$PEER" ] && [ "$PEER" != kst ]; then
    echo "bench-e2e: PEER is kst or empty" >&2
    exit 2
fi
if [ -z "${NO_BUILD:-}" ]; then
    PRESET=bench BUILD_DIR="$BUILD_DIR" BUILD_TARGETS="bench_e2e_app screen_updates" bash scripts/build.sh
fi

results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT

run_app() {  # view round [bench options...]
    local view="$1" log="$results/$1.$2"
    shift 2
    # Qt's note about XDG_RUNTIME_DIR under Xvfb is no result; keep the report readable.
    xvfb-run -a -s "$SCREEN" \
        "$BUILD_DIR/bench/bench_e2e_app" --seconds="$SECONDS_TO_RECORD" --view="$view" \
        --size="$SIZE" --count-updates "$@" \
        2> >(grep -v -e '^QStandardPaths' >&2) | tee "$log"
}

# Kst follows the file's end: -f -1 -n 60000 keeps the last 60 s of 1 ms lines, one plot per
# trace against the first column, as the application's three stacked plots. The file holds 60 s
# of rows before Kst starts, so that it draws a full window from the first update. Its update
# period is set to its fastest, 40 ms, in a settings file of its own: the key must sit under
# [%general], as Qt's INI reader takes a [general] group for the top level, and Kst rewrites
# the file when it quits, so it is written afresh before each run.
run_kst() {  # round
    local folder
    folder="$(mktemp -d)"
    mkdir -p "$folder/home/.config/kst"
    printf '[%%general]\nminimumupdateperiod=40\n' > "$folder/home/.config/kst/application.conf"
    python3 scripts/peer-feed.py "$folder/traces.dat" $((SECONDS_TO_RECORD + PEER_SETTLE_S + 5)) \
        --prefill 60 &
    local feed=$!
    sleep 1
    HOME="$folder/home" XDG_CONFIG_HOME="$folder/home/.config" xvfb-run -a -s "$SCREEN" bash -c '
        kst2 -geometry "$5" "$1/traces.dat" -f -1 -n 60000 -x 1 -y 2 -y 3 -y 4 \
            > /dev/null 2>&1 &
        kst=$!
        sleep "$2"
        ticks() { awk "{print \$14 + \$15}" /proc/$kst/stat; }
        # The plots fill the window below its menu and tool bars and above its status bar.
        width=${5%x*}; height=${5#*x}
        "$4" 0 80 "$width" $((height - 120)) $(($3 - 1)) 5 "$1/kst.png" > "$1/updates" &
        counter=$!
        before=$(ticks); start=$(date +%s.%N)
        sleep "$3"
        after=$(ticks); end=$(date +%s.%N)
        wait $counter || true
        kill $kst
        awk -v t="$(getconf CLK_TCK)" -v c=$((after - before)) -v s="$start" -v e="$end" \
            "BEGIN { printf \"peer kst CPU        %.3f s = %.1f%% of one core per wall second\\n\", c / t, 100 * c / t / (e - s) }"
        sed "s/^/peer kst /" "$1/updates"
    ' _ "$folder" "$PEER_SETTLE_S" "$SECONDS_TO_RECORD" "$BUILD_DIR/bench/screen_updates" "$SIZE" \
        2> /dev/null | tee "$results/kst.$1"
    kill "$feed" 2> /dev/null || true
    wait "$feed" 2> /dev/null || true
    if [ -f "$folder/kst.png" ]; then cp "$folder/kst.png" "$BUILD_DIR/kst-peer.png"; fi
    rm -rf "$folder"
}

echo "load before: $(uptime)"
for round in $(seq 1 "$RUNS"); do
    for view in $VIEWS; do
        echo "== round $round, $view tab shown"
        run_app "$view" "$round" "$@"
    done
    if [ "$PEER" = kst ]; then
        echo "== round $round, peer: Kst following a growing file"
        run_kst "$round"
    fi
done
echo "load after:  $(uptime)"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
figure() {  # pattern files...: the percentage on the matching line of each file
    local pattern="$1"
    shift
    cat "$@" 2> /dev/null | grep -e "$pattern" | sed -E 's/.*= ([0-9.]+)%.*/\1/' | median
}
rate() {  # pattern files...: the updates per second on the matching line of each file
    local pattern="$1"
    shift
    cat "$@" 2> /dev/null | grep -e "$pattern" | sed -E 's/.* = ([0-9.]+) per second.*/\1/' | median
}
echo
echo "== summary: median of $RUNS run(s) of $SECONDS_TO_RECORD s at $SIZE"
for view in $VIEWS; do
    process=$(figure '^process CPU' "$results/$view".*)
    gui=$(figure '^GUI thread CPU' "$results/$view".*)
    updates=$(rate '^visible updates' "$results/$view".*)
    lost=$(cat "$results/$view".* | awk '/^readings lost/ { s += $3 } END { print s + 0 }')
    printf "%-12s process %6s %%   GUI thread %6s %%   visible updates %5s /s   readings lost %s\n" \
        "$view" "$process" "$gui" "$updates" "$lost"
    eval "process_${view//-/_}=$process"
    eval "updates_${view//-/_}=$updates"
done
if [ "$PEER" = kst ]; then
    kst=$(figure '^peer kst CPU' "$results"/kst.*)
    kst_updates=$(rate '^peer kst visible updates' "$results"/kst.*)
    printf "%-12s process %6s %%   visible updates %5s /s\n" "kst" "$kst" "$kst_updates"
    # CPU per visible update, as the two draw at different rates; the Kst window follows the same
    # three traces as the time-series tab (the spectrum redraws only as often as its averages
    # complete, so it has no peer figure).
    for view in $VIEWS; do
        [ "$view" = time-series ] || continue
        eval "process=\$process_${view//-/_}"
        eval "updates=\$updates_${view//-/_}"
        awk -v a="$process" -v au="$updates" -v k="$kst" -v ku="$kst_updates" -v v="$view" \
            'BEGIN { if (k > 0 && au > 0 && ku > 0) printf "ratio        Vantrel (%s) / Kst, CPU per visible update = %.2f (CPU alone %.2f)\n", v, (a / au) / (k / ku), a / k }'
    done
fi
