#!/usr/bin/env bash
# What a wrong passphrase guess costs an attacker: an ETXT file beside an age passphrase file,
# each guess a whole open of a small file, on one core. Goal: an age guess costs >= 5,000 x an
# ETXT guess.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
taskset -c 0 "${QV_BUILD:-$here/../build}/bench/guess_cost_bench"
