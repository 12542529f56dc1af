#!/usr/bin/env bash
# Fetches the community test vectors of the age format, the npm package cctv-age, into DIR
# (once) with the ordinary npm client, checking the package's digest. The vectors are data the
# tests read; they are never kept in the tree. Away from CI, no network or no npm is a skip
# (exit 77); in CI, a failure.
# Usage: fetch_cctv_age.sh DIR
set -euo pipefail
dir=$1
version=0.2.0
sha1=9fc9490395bde049d60ceb549f41a39adc2d080a
[ -f "$dir/package/index.js" ] && exit 0
mkdir -p "$dir"
unavailable() {
    echo "cannot fetch cctv-age $version: $1" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
}
command -v npm >/dev/null || unavailable "npm is not installed"
name=$(cd "$dir" && npm pack "cctv-age@$version" --silent --cache "$dir/npm-cache" 2>"$dir/npm.log") ||
    unavailable "$(tail -n 3 "$dir/npm.log")"
tarball="$dir/$name"
echo "$sha1  $tarball" | sha1sum -c --quiet - || { echo "cctv-age $version does not match its digest" >&2; exit 1; }
tar -xzf "$tarball" -C "$dir"
rm -rf "$dir/npm-cache"
[ -f "$dir/package/index.js" ]
