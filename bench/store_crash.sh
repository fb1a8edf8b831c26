#!/usr/bin/env bash
# Kills saves of a generated store at random moments, many times, and checks that every next
# load finds the pair before the save or the pair after it.
set -euo pipefail
"$1/bench/store_crash" 1000 20000 40 2000
