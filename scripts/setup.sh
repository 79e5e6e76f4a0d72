#!/usr/bin/env bash
# Installs the Debian packages that building and testing crtbeam need, when any is missing,
# then the pinned npm packages of the design page's browser tests (package-lock.json) into
# node_modules/ of the project. A second run finds everything in place, installs nothing and
# returns at once.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ make cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  libncurses-dev
  libpng-dev zlib1g-dev
  libchafa-dev libglib2.0-dev
  hershey-fonts-data
  tmux procps time
  zsh fish
  locales
  libplplot-dev plplot-driver-cairo fonts-dejavu-core
  libnlopt-dev libnlopt0
  pybind11-dev python3-dev python3-numpy python3-matplotlib
  libboost-dev
  libtomlplusplus-dev
  python3-distributed python3-scipy
  python3-pandas python3-xarray
  python3-setuptools python3-wheel python3-pip python3-build python3-venv
  jupyter-nbconvert python3-ipykernel
  scdoc
  clang libclang-rt-14-dev libfuzzer-14-dev
  chromium
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$package")
done
# Node.js and npm run the browser tests: Debian's packages where the machine has neither (a
# Node.js installed otherwise, with its own npm, is used as it is).
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "crtbeam needs these Debian packages, which are not installed: ${missing[*]}" >&2
    echo "Install them as root, then run make again:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing the Debian packages crtbeam needs: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The npm packages exactly as the lock file pins them, no browser downloaded (the tests drive
# Debian's chromium); installed again only when the lock file changed.
stamp=node_modules/.crtbeam-lock
if ! cmp -s package-lock.json "$stamp" 2>/dev/null; then
  echo "Installing the npm packages of the browser tests (npm ci)"
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
