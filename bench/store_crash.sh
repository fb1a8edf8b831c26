#!/usr/bin/env bash
# Kills saves of a generated store at random moments of each save, timed from its beginning or
# from its commit's marker, many times; checks that every next load finds the pair before the
# save or the pair after it, prints how many kills landed inside a save and how many loads found
# one complete, and fails when either is zero.
set -euo pipefail
"$1/bench/store_crash" 1000 20000 40 2000
