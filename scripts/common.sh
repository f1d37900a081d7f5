# Shared by the project's scripts: the packages the project needs, installed when missing.
# Sourced, not run.

VARN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What each script needs, by purpose; each script installs only the groups it uses.
# Building the program, its tests and benchmarks: the compiler, CMake, Ninja, Qt, zlib for
# the sigrok sessions' ZIP and KISS FFT for the spectrum.
VARN_BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev libxcb1-dev libgl-dev zlib1g-dev
  libkissfft-dev)
# Running the window: the font the layout is tuned for, and for a run without a display an X
# server, xdotool to press its buttons and ImageMagick's import to take its picture; ps (procps)
# to tell xvfb-run's display from one somebody sees.
VARN_RUN_PACKAGES=(fonts-liberation2 xvfb xdotool imagemagick procps)
# The tests besides: DejaVu Sans for the window without Liberation, the checkers of the menu
# entry and the software-centre listing, and a window manager (openbox) with xprop and xwininfo
# to see the window's frame; pyvisa with its pure-Python back end and pymeasure, the lab
# automation clients of the SCPI server's tests; sigrok-cli to read and write sigrok sessions as
# the field does; an Avahi daemon, D-Bus daemon and avahi-browse of the DNS-SD test's own, in
# namespaces it sets up with iproute2; clang-format, which house.format holds the sources to.
VARN_TEST_PACKAGES=("${VARN_RUN_PACKAGES[@]}" fonts-dejavu-core appstream desktop-file-utils
  openbox x11-utils python3-pyvisa python3-pyvisa-py python3-pymeasure sigrok-cli
  avahi-daemon avahi-utils dbus-daemon iproute2 clang-format)
# The Debian package: dpkg-shlibdeps (with file) for its dependencies, and lintian.
VARN_PACKAGE_PACKAGES=(dpkg-dev file lintian)
# The fuzzers: one clang and the sanitizer and libFuzzer run-time of the same version.
VARN_CLANG_VERSION=14
VARN_FUZZ_PACKAGES=("clang-$VARN_CLANG_VERSION" "libclang-rt-$VARN_CLANG_VERSION-dev")

# What scripts/windows needs: the Linux build and its tests, the MinGW-w64 cross compiler, Wine
# with the Windows fonts (the window's MS Sans Serif among them), the zip tools, xclip for
# reading message boxes, NSIS for the installer, and zlib built for MinGW-w64.
VARN_WINDOWS_PACKAGES=("${VARN_BUILD_PACKAGES[@]}" "${VARN_TEST_PACKAGES[@]}"
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 fonts-wine zip unzip xclip nsis)

# What scripts/arm64 needs (with arm64 added to dpkg's architectures): the build machine's
# build and test tools, the cross compiler, Qt and its platform plugins for arm64 beside the build
# machine's, and qemu-user to run the arm64 tests.
VARN_ARM64_PACKAGES=("${VARN_BUILD_PACKAGES[@]}" "${VARN_TEST_PACKAGES[@]}"
  crossbuild-essential-arm64 qt6-base-dev:arm64 qt6-qpa-plugins:arm64 libgl-dev:arm64
  libxcb1-dev:arm64 zlib1g-dev:arm64 libkissfft-dev:arm64 qemu-user-static)

# What scripts/vm needs: the Linux build, the window's X tools (run inside the guests), QEMU, a
# static busybox for the guests' initramfs, and Python for the harness. The guests' kernel and
# udev are downloaded and unpacked, not installed.
VARN_VM_PACKAGES=("${VARN_BUILD_PACKAGES[@]}" "${VARN_TEST_PACKAGES[@]}"
  qemu-system-x86 busybox-static python3)

# Installs those of the given packages that are missing: varn_install_missing PACKAGE...
varn_install_missing() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  # A fresh machine's automatic updates often hold the package manager's lock for some minutes
  # after boot: wait for it rather than fail at once.
  local lock=(-o DPkg::Lock::Timeout=600)
  "${sudo[@]}" apt-get "${lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${lock[@]}" install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures and builds one build folder: varn_build DIR [cmake options...]
varn_build() {
  local dir=$1
  shift
  cmake -S "$VARN_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir"
}
