# Run by cpack before it packs a cross build: dpkg-shlibdeps, which it runs next, then reads the
# binaries with that architecture's objdump and finds their libraries among that architecture's
# packages, not the build machine's.
set(ENV{DEB_HOST_ARCH} "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
