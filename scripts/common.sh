# Shared by the project's scripts: the packages the project needs, installed when missing.
# Sourced, not run.

VARN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Build and test tools, Qt, fonts for the plot's labels, an X server for the window's tests
# and screenshots, clang's runtime for the fuzzers, and what the Debian package is made and
# checked with.
VARN_PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev qt6-base-dev libxcb1-dev
  dpkg-dev file lintian appstream desktop-file-utils
  libgl-dev fonts-dejavu-core fonts-liberation2 xvfb xauth xdotool x11-utils imagemagick)

# What scripts/windows needs besides: the MinGW-w64 cross compiler, Wine with the Windows fonts
# (the window's MS Sans Serif among them), the zip tools, and xclip for reading message boxes.
VARN_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 fonts-wine zip unzip xclip)

# What scripts/arm64 needs besides (with arm64 added to dpkg's architectures): the cross
# compiler, Qt and its platform plugins for arm64 beside the build machine's, and qemu-user to
# run the arm64 tests.
VARN_ARM64_PACKAGES=(crossbuild-essential-arm64 qt6-base-dev:arm64 qt6-qpa-plugins:arm64
  libgl-dev:arm64 libxcb1-dev:arm64 qemu-user-static)

varn_install_missing() {
  local missing=()
  local package
  for package in "${VARN_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

# Configures and builds one build folder: varn_build DIR [cmake options...]
varn_build() {
  local dir=$1
  shift
  cmake -S "$VARN_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir"
}
