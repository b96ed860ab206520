#!/bin/sh
# Imports one maildir with the store's import benchmark and, when they are installed, indexes the same maildir
# with notmuch and mu in the same run, printing messages per second and peak memory of each and the ratios.
#
# Usage: compare_import.sh MAILDIR [BUILD_DIR]   (BUILD_DIR defaults to ./build)
# The store and the indexes are made under a temporary folder on the same disk as $TMPDIR.
set -eu
maildir=$(cd "$1" && pwd)
build=${2:-build}
bench="$build/bench/store/bench_mail_import"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count=$(find "$maildir/cur" "$maildir/new" -type f 2>/dev/null | wc -l)

# Runs a command, printing "<seconds> <peak MiB>" from GNU time's report.
timed() {
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" > "$work/out" 2>&1 || { cat "$work/out" >&2; return 1; }
    awk '{ printf "%s %.1f\n", $1, $2 / 1024 }' "$work/time"
}

rate() { awk -v n="$count" -v s="$1" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }'; }

echo "maildir: $maildir ($count messages)"
QUILLPOST_BENCH_MAILDIR="$maildir" QUILLPOST_BENCH_DIR="$work" "$bench" \
    --benchmark_filter='BM_ImportMaildir/2' --benchmark_counters_tabular=true > "$work/quillpost" 2>&1
cat "$work/quillpost"
ours=$(awk '/BM_ImportMaildir\/2/ { for (i = 1; i <= NF; i++) if ($i ~ /\/s$/) { v = $i; sub(/k\/s$/, "e3", v); sub(/\/s$/, "", v); print v + 0; exit } }' "$work/quillpost")
echo "quillpost: $ours msg/s"

if command -v notmuch > /dev/null 2>&1; then
    cp -r "$maildir" "$work/nm-mail"
    printf '[database]\npath=%s\n[new]\ntags=unread;inbox\n' "$work/nm-mail" > "$work/nm-config"
    set -- $(NOTMUCH_CONFIG="$work/nm-config" timed notmuch new)
    nm=$(rate "$1")
    echo "notmuch new: $1 s, $nm msg/s, peak $2 MiB; quillpost/notmuch = $(awk -v a="$ours" -v b="$nm" 'BEGIN { printf "%.2f", a / b }')"
fi
if command -v mu > /dev/null 2>&1; then
    mkdir -p "$work/mu-home"
    mu init --muhome="$work/mu-home" --maildir="$maildir" > /dev/null
    set -- $(timed mu index --muhome="$work/mu-home")
    mu_rate=$(rate "$1")
    echo "mu index: $1 s, $mu_rate msg/s, peak $2 MiB; quillpost/mu = $(awk -v a="$ours" -v b="$mu_rate" 'BEGIN { printf "%.2f", a / b }')"
fi
