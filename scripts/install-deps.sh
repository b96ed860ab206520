#!/usr/bin/env bash
# Installs every Debian package that the build and the tests use. Idempotent: asks apt only for what is missing,
# and refreshes the package lists only when something is.
# The lists are scripts/deps/*.txt, one package a line; '#' starts a comment.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

lists=$(ls "$here"/deps/*.txt | grep -v '/unpacked.txt$')
wanted=$(cat $lists | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for pkg in $wanted; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing+=("$pkg")
done
# node may come from elsewhere than Debian's package; take any working one.
if command -v node >/dev/null 2>&1; then
    missing=("${missing[@]/nodejs}")
fi
missing=($(printf '%s\n' "${missing[@]}" | sed '/^$/d'))

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

# Packages that conflict with installed ones, unpacked privately at the version of the archive (see unpacked.txt).
unpack_private() {
    local pkg=$1 target=/usr/local/lib/quillpost/peers/$1
    local version
    version=$(apt-cache policy "$pkg" | sed -n 's/^ *Candidate: //p')
    [ -n "$version" ] && [ "$version" != "(none)" ] || { echo "install-deps: no candidate for $pkg" >&2; return 1; }
    if [ -f "$target/.version" ] && [ "$(cat "$target/.version")" = "$version" ]; then
        return 0
    fi
    local work
    work=$(mktemp -d)
    (cd "$work" && apt-get download -qq "$pkg=$version")
    $sudo rm -rf "$target"
    $sudo mkdir -p "$target"
    $sudo dpkg-deb -x "$work"/*.deb "$target"
    echo "$version" | $sudo tee "$target/.version" >/dev/null
    rm -rf "$work"
}

if [ ${#missing[@]} -eq 0 ]; then
    for pkg in $(sed 's/#.*//' "$here/deps/unpacked.txt" | tr -s ' \t' '\n' | sed '/^$/d'); do unpack_private "$pkg"; done
    exit 0
fi
echo "Installing: ${missing[*]}"
# Mail and DNS servers in the lists are for the tests, which start their own copies on loopback ports: keep
# the packages from starting system-wide daemons that would hold ports and fixed socket paths.
if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
    $sudo chmod 755 /usr/sbin/policy-rc.d
    trap '$sudo rm -f /usr/sbin/policy-rc.d' EXIT
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
for pkg in $(sed 's/#.*//' "$here/deps/unpacked.txt" | tr -s ' \t' '\n' | sed '/^$/d'); do unpack_private "$pkg"; done
