#!/usr/bin/env bash
# Installs what is missing, configures and builds; then runs the main job or the tests.
#   scripts/setup.sh run    build and run the flow runner on its built-in default
#   scripts/setup.sh test   build and pass the tests
#   scripts/setup.sh build  only install and build
#   scripts/setup.sh web    build the web sandbox (WebAssembly) and serve it on this machine
# BUILD_DIR (default: build) and BUILD_TYPE (default: Release) may be set.
set -euo pipefail

mode="${1:-build}"
shift || true
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
build_type="${BUILD_TYPE:-Release}"

packages=(cmake g++ make qt6-base-dev libgl-dev libgtest-dev libgmock-dev libbenchmark-dev liblzma-dev libgif-dev)
# The tests also read the VTK files back with VTK's own reader.
[[ "$mode" == test ]] && packages+=(python3-vtk9)
# The Python module (built when these are installed), its tests and examples.
packages+=(pybind11-dev python3-dev python3-numpy)
# Runs on several processes (mpirun), and the Python module's under mpi4py.
packages+=(libopenmpi-dev openmpi-bin python3-mpi4py)
[[ "$mode" == test ]] && packages+=(python3-pytest python3-matplotlib)
# The web sandbox: Debian's emscripten compiles the core for the browser; its test drives
# Debian's Chromium (with playwright-core from npm, which needs Node.js and npm).
if [[ "$mode" == test || "$mode" == web ]]; then
  packages+=(emscripten)
  if [[ "$mode" == test ]]; then
    packages+=(chromium)
    command -v npm >/dev/null || packages+=(nodejs npm)
  fi
fi
if [[ "$mode" == web ]]; then
  packages=(cmake make emscripten)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo apt-get update -qq
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root with:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

if [[ "$mode" == web ]]; then
  WEB_BUILD_DIR="$build_dir/web" "$root/scripts/build-web"
  exec "$root/scripts/serve-web" --dir "$build_dir/web/site" "$@"
fi

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
if [[ "$mode" == test ]]; then
  # The site the browser test opens, and the test's one npm package (from its lock file).
  WEB_BUILD_DIR="$build_dir/web" "$root/scripts/build-web"
  (cd "$root/tests/web" && npm ci --no-audit --no-fund --loglevel=error)
fi

case "$mode" in
  build) ;;
  run) "$build_dir/apps/lbflow/lbflow" "$@" ;;
  test) ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "$@" ;;
  *) echo "usage: $0 run|test|build|web" >&2; exit 2 ;;
esac
