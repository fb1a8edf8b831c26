#!/usr/bin/env bash
# Installs the Debian packages that one kind of build needs, and only those that are missing.
#
#   scripts/install-deps.sh [build|test|bench|fuzz]     (no argument: test)
#
#   build  compiler, cmake, make, pkg-config and readline: building and running the program
#   test   build, plus the test libraries
#   bench  test, plus the benchmark library and the tools the shell benchmarks use
#   fuzz   build, plus clang and its libFuzzer runtime
#
# Silent when nothing is missing. The package manager's own output is kept back and shown only
# when it fails. Without root and without sudo it says what to run instead and exits 1.
# Only shell built-ins run before something is found missing, so the script works with a bare
# PATH.
set -euo pipefail

build_packages=(g++ cmake make pkg-config libreadline-dev)
test_packages=("${build_packages[@]}" libgtest-dev libgmock-dev)
bench_packages=("${test_packages[@]}" libbenchmark-dev time)
fuzz_packages=("${build_packages[@]}" clang libclang-rt-dev)

profile=${1:-test}
case "$profile" in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${test_packages[@]}") ;;
  bench) packages=("${bench_packages[@]}") ;;
  fuzz) packages=("${fuzz_packages[@]}") ;;
  *)
    echo "install-deps: unknown profile '$profile' (build, test, bench or fuzz)" >&2
    exit 2
    ;;
esac

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  if [[ "$status" != *"install ok installed"* ]]; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

install_line="apt-get install --no-install-recommends ${missing[*]}"
if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: missing packages ${missing[*]}, and no apt-get to install them" >&2
  exit 1
fi
# sudo would drop DEBIAN_FRONTEND from the environment, so it is passed through env.
as_root=()
if [ "$EUID" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: missing packages; as root, run: $install_line" >&2
    exit 1
  fi
  as_root=(sudo)
fi
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -qq -y -o Dpkg::Use-Pty=0)

log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "install-deps: installing ${missing[*]}"
if ! { "${apt[@]}" update && "${apt[@]}" install --no-install-recommends "${missing[@]}"; } \
  >"$log" 2>&1; then
  cat "$log" >&2
  echo "install-deps: installing failed; run: $install_line" >&2
  exit 1
fi
