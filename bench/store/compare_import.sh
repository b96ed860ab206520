#!/bin/sh
# Imports one maildir with the store's import benchmark and indexes the same maildir with mu and notmuch (when they
# are installed) in interleaved rounds, printing per round the messages per second, the CPU milliseconds (user and
# system, all threads) per message and peak memory of each and the ratios, then the least, median and greatest ratio
# over the rounds. The machine may be shared: only ratios taken in the same round mean much.
#
# Usage: compare_import.sh MAILDIR [BUILD_DIR [BEFORE_BUILD_DIR]]
#   BUILD_DIR defaults to ./build-bench; BEFORE_BUILD_DIR, when given, is a build of an earlier commit whose import
#   runs in the same rounds too (a change's before and after). ROUNDS (default 3) sets the number of rounds.
#   IMPORT=window measures the import a user starts in the window (bench_eml_import's BM_WindowImport: the files as
#   .eml files queued through the window's import command and run by the Core's job workers) in place of the store's
#   batch import.
# The stores and the indexes are made under a temporary folder on the same disk as $TMPDIR.
set -eu
maildir=$(cd "$1" && pwd)
build=${2:-build-bench}
before=${3:-}
rounds=${ROUNDS:-3}
import=${IMPORT:-store}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count=$(find "$maildir/cur" "$maildir/new" -type f 2>/dev/null | wc -l)

# Runs a command, printing "<seconds> <peak MiB> <CPU ms per message>" from GNU time's report.
timed() {
    /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$@" > "$work/out" 2>&1 || { cat "$work/out" >&2; return 1; }
    awk -v n="$count" '{ printf "%s %.1f %.3f\n", $1, $2 / 1024, ($3 + $4) * 1000 / n }' "$work/time"
}

rate() { awk -v n="$count" -v s="$1" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# The import benchmark of one build: "<messages per second> <peak MiB> <CPU ms per message>".
quillpost() {
    if [ "$import" = window ]; then
        QUILLPOST_BENCH_MAILDIR="$maildir" TMPDIR="$work" /usr/bin/time -f '%M' -o "$work/time" \
            "$1/bench/core/bench_eml_import" --benchmark_filter='BM_WindowImport' --benchmark_format=csv \
            > "$work/quillpost" 2> /dev/null
        peak=$(awk '{ printf "%.1f", $1 / 1024 }' "$work/time")
        awk -F, -v peak="$peak" 'NR == 1 { for (i = 1; i <= NF; i++) { if ($i == "\"messages_per_second\"") r = i; if ($i == "\"cpu_seconds_per_1000\"") c = i } }
                 NR == 2 { printf "%.0f %s %.3f\n", $r, peak, $c }' "$work/quillpost"
        return
    fi
    QUILLPOST_BENCH_MAILDIR="$maildir" QUILLPOST_BENCH_DIR="$work" "$1/bench/store/bench_mail_import" \
        --benchmark_filter='BM_ImportMaildir/2' --benchmark_format=csv > "$work/quillpost" 2> /dev/null
    awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) { if ($i == "\"messages_per_second\"") r = i; if ($i == "\"peak_rss_mib\"") m = i; if ($i == "\"cpu_s_per_1k\"") c = i } }
             NR == 2 { printf "%.0f %.1f %.3f\n", $r, $m, $c }' "$work/quillpost"
}

echo "maildir: $maildir ($count messages), $rounds rounds, $import import"
# Read once before the rounds, so that the side that goes first does not read it from the disk alone.
find "$maildir/cur" "$maildir/new" -type f -exec cat {} + > /dev/null 2>&1 || true
: > "$work/ratios"
round=1
while [ "$round" -le "$rounds" ]; do
    set -- $(quillpost "$build")
    ours=$1 ours_peak=$2
    line="round $round: quillpost $ours msg/s ($3 ms CPU/msg, peak $ours_peak MiB)"
    if [ -n "$before" ]; then
        set -- $(quillpost "$before")
        line="$line, before $1 msg/s ($3 ms CPU/msg, peak $2 MiB), after/before $(ratio "$ours" "$1")"
        echo "before $(ratio "$ours" "$1")" >> "$work/ratios"
    fi
    if command -v mu > /dev/null 2>&1; then
        rm -rf "$work/mu-home" && mkdir -p "$work/mu-home"
        mu init --muhome="$work/mu-home" --maildir="$maildir" > /dev/null
        set -- $(timed mu index --muhome="$work/mu-home")
        mu_rate=$(rate "$1")
        line="$line, mu index $mu_rate msg/s ($3 ms CPU/msg, peak $2 MiB), quillpost/mu $(ratio "$ours" "$mu_rate")"
        echo "mu $(ratio "$ours" "$mu_rate")" >> "$work/ratios"
    fi
    if command -v notmuch > /dev/null 2>&1; then
        rm -rf "$work/nm-mail" && cp -r "$maildir" "$work/nm-mail"
        printf '[database]\npath=%s\n[new]\ntags=unread;inbox\n' "$work/nm-mail" > "$work/nm-config"
        set -- $(NOTMUCH_CONFIG="$work/nm-config" timed notmuch new)
        nm=$(rate "$1")
        line="$line, notmuch new $nm msg/s ($3 ms CPU/msg, peak $2 MiB), quillpost/notmuch $(ratio "$ours" "$nm")"
        echo "notmuch $(ratio "$ours" "$nm")" >> "$work/ratios"
        rm -rf "$work/nm-mail"
    fi
    echo "$line"
    round=$((round + 1))
done
for peer in before mu notmuch; do
    grep "^$peer " "$work/ratios" | awk '{ print $2 }' | sort -n > "$work/sorted" || true
    n=$(wc -l < "$work/sorted")
    [ "$n" -gt 0 ] || continue
    awk -v peer="$peer" -v n="$n" '{ v[NR] = $1 }
        END { m = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
              printf "quillpost/%s: min %.2f, median %.2f, max %.2f\n", peer, v[1], m, v[n] }' "$work/sorted"
done
