#!/usr/bin/env bash
# Fetches the community test vectors of the age format, the npm package cctv-age, into DIR
# (once), checking the registry's digest of it. The vectors are data the tests read; they are
# never kept in the tree. Away from CI, no network is a skip (exit 77); in CI, a failure.
# Usage: fetch_cctv_age.sh DIR
set -euo pipefail
dir=$1
version=0.2.0
sha1=9fc9490395bde049d60ceb549f41a39adc2d080a
[ -f "$dir/package/index.js" ] && exit 0
mkdir -p "$dir"
tarball="$dir/cctv-age-$version.tgz"
if ! curl -fsSL --retry 3 -m 120 -o "$tarball" "https://registry.npmjs.org/cctv-age/-/cctv-age-$version.tgz"; then
    echo "cannot download cctv-age $version" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
echo "$sha1  $tarball" | sha1sum -c --quiet - || { echo "cctv-age $version does not match its digest" >&2; exit 1; }
tar -xzf "$tarball" -C "$dir"
[ -f "$dir/package/index.js" ]
