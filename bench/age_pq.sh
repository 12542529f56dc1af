#!/usr/bin/env bash
# Opening a small post-quantum age file beside an X25519 one, on one core: one ML-KEM-768
# decapsulation and its key's expansion must cost under 1 ms more.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
taskset -c 0 "${QV_BUILD:-$here/../build}/bench/age_pq_bench"
