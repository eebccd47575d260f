#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project the ways its users build it, outside our presets, and checks each:
#   plain         cmake with no option at all: its own ctest passes, packages included
#   cross-mipsel  only the compilers, CMAKE_SYSTEM_NAME/PROCESSOR (mips, as toolchains of
#                 either endianness may say), a find-root path and the prefix /usr, tests
#                 left on (as Debian's, Yocto's and OpenWrt's calls leave them): without an
#                 emulator they are left out
#   cross-command-line  the same call with CMAKE_CROSSCOMPILING_EMULATOR: the whole suite
#                 under qemu-user; installed with DESTDIR; packages for mipsel
#   cross-mips    a cross build for big-endian MIPS with BUILD_TESTING=OFF, a Release
#                 build (no debug packages) with absolute install directories
#   cross-riscv64, cross-ppc64el, cross-armel  the generic call for riscv64, little-endian
#                 64-bit PowerPC and armv5 with qemu-user as the emulator: the whole suite
#   staging       an install through CMAKE_STAGING_PREFIX
#   static        BUILD_SHARED_LIBS=OFF and -static, as a static-only Buildroot: static
#                 libraries, a static sercat, and static consumers through the CMake
#                 package and pkg-config --static
#   in-source     cmake . in a copy of the checkout that has a debian/ of its maintainer's:
#                 the build writes over no file of the sources
#   multi-config  Ninja Multi-Config, with the sources and the build in paths with a space:
#                 every test passes
#   unity         CMAKE_UNITY_BUILD=ON: everything builds, every test passes
#   tools-off     CSERIALPORT_BUILD_TOOLS=OFF: no sercat, every test passes
#   clang-debian-flags  clang with dpkg-buildflags' hardening=+all flags: every test passes
#   subproject    a parent project's add_subdirectory with BUILD_TESTING=OFF and targets
#                 of its own named kest and sercat: our sercat off by default
#   fetchcontent  a parent project's FetchContent, with its own logger target, our
#                 install rules off, sercat on and -Wshadow -Werror
#   reproducible  the packages of one commit built in two directories, under umasks 022
#                 and 077, byte for byte
#   umask         a build, a DESTDIR install and cpack's packages under umask 077: every
#                 directory and program 0755, every other file 0644
#   debian-11     the suite in a clean Debian 11 root (g++ 10, glibc 2.31, CMake 3.18, the
#                 oldest CMake the project declares): configure, build, test, install
#   debian-unstable  the suite in a clean Debian unstable root holding only the compiler,
#                 CMake (with Ninja), GoogleTest and pkgconf: what needs another tool is
#                 left out, and the rest passes
#   debian-13     the suite in a clean Debian 13 root with dpkg-dev, lintian, file and
#                 help2man: nothing left out, the package tests pass; and lintian
#                 --pedantic on those packages and on the source package tests/builds/debian
#   debian-package  tests/builds/debian, a Debian source package, built by
#                 dpkg-buildpackage in a clean Debian 12 root as a normal user with its
#                 tests; lintian and blhc; a consumer against the installed -dev package;
#                 and cross-built for mipsel (-a mipsel -Pcross,nocheck), blhc again
#   debian-package-i386  the same source package with its tests in a clean i386 root, an
#                 architecture without an ABI baseline
#   t64           a 32-bit build with no flag of the builder's (that build, in that
#                 root): sercat's stamps right under a clock moved past 2038, and no
#                 32-bit time or offset call imported
#   tests/builds/run.sh [check ...]     only the checks named
# The checks in the clean roots run in one lane, the others beside them in two more, each
# taking the next check not yet taken (LANES=N: N lanes in all; LANES=1: one after
# another); each check's output is shown whole when it ends.
# The debian-* checks make their build roots with mmdebstrap from the Debian archive
# (DEBIAN_MIRROR) and need root.
# SOURCE_DIR (default: this checkout) and WORK_DIR (default: build/builds) may be set;
# with BUILDS_GATE (a file's path) the checks that run a suite wait for that file.
# Ends with "builds: N passed, N failed"; exits non-zero when any check fails.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "${SOURCE_DIR:-$here/../..}" && pwd)
work=${WORK_DIR:-$here/../../build/builds}
mkdir -p "$work" && work=$(cd "$work" && pwd)
jobs=$(nproc)

checks=("$@")
# By default every check: those that only build first, then those with a suite, each
# group the longest first, so that no lane ends on a long one alone.
[ ${#checks[@]} -gt 0 ] || checks=(reproducible cross-mips static in-source umask staging fetchcontent subproject
                                   cross-mipsel plain cross-command-line multi-config cross-armel cross-ppc64el
                                   cross-riscv64 unity clang-debian-flags tools-off debian-11 debian-unstable
                                   debian-13 debian-package debian-package-i386 t64)
. "$here/roots.sh"

# fresh NAME: an empty work directory for the check NAME, in $dir.
fresh() {
  dir=$work/$1
  rm -rf "$dir" && mkdir -p "$dir"
}

# build DIR ARGS...: configures $src into DIR/build with ARGS, and builds it.
build() {
  local build_dir=$1/build
  shift
  cmake -S "$src" -B "$build_dir" "$@" && cmake --build "$build_dir" -j "$jobs"
}

# check_tree ROOT PREFIX LIBDIR READELF: the installed files, as tests/builds/check_tree.cmake checks them.
check_tree() {
  cmake -DROOT="$1" -DPREFIX="$2" -DLIBDIR="$3" -DREADELF="$4" "-DFORBIDDEN=$src|$work" \
        -P "$here/check_tree.cmake"
}

check_plain() {
  fresh plain
  build "$dir" && ctest --test-dir "$dir/build" -j 8 --output-on-failure --no-tests=error
}

# cross_configure TRIPLET PROCESSOR ARGS...: the call of a cross build given only what a
# build system gives, into $dir/build.
cross_configure() {
  local triplet=$1 processor=$2
  shift 2
  cmake -S "$src" -B "$dir/build" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$processor" \
        -DCMAKE_C_COMPILER="$triplet-gcc" -DCMAKE_CXX_COMPILER="$triplet-g++" \
        -DCMAKE_FIND_ROOT_PATH="/usr/$triplet" -DCMAKE_INSTALL_PREFIX=/usr "$@"
}

# cross NAME ARCH PROCESSOR DEBUG_PACKAGES ARGS...: such a cross build in the check NAME,
# built, installed with DESTDIR and packed; its packages hold DEBUG_PACKAGES -dbgsym
# packages.
cross() {
  local name=$1 arch=$2 processor=$3 debug_packages=$4
  shift 4
  fresh "$name"
  { cross_configure "$arch-linux-gnu" "$processor" "$@" && cmake --build "$dir/build" -j "$jobs"; } 2>&1 | tee "$dir/build.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  DESTDIR="$dir/root" cmake --install "$dir/build" >/dev/null || return 1
  check_tree "$dir/root" /usr lib "$arch-linux-gnu-readelf" || return 1
  # The packages are named for the compiler's target, and lintian takes them.
  (cd "$dir/build" && cpack -G DEB >/dev/null) || return 1
  local count debug
  count=$(find "$dir/build/packages" -name "*_1.0.0_${arch}.deb" | wc -l)
  debug=$(find "$dir/build/packages" -name "*-dbgsym_1.0.0_${arch}.ddeb" | wc -l)
  if [ "$count" -ne 3 ] || [ "$debug" -ne "$debug_packages" ]; then
    echo "expected 3 packages and $debug_packages debug packages for $arch, found:" && ls "$dir/build/packages"
    return 1
  fi
  for deb in "$dir"/build/packages/*.deb; do
    [ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ] || { echo "$deb is not for $arch"; return 1; }
  done
  cmake -DLINTIAN="$(command -v lintian)" -DPACKAGES="$dir/build/packages" -P "$src/tests/package/check_lintian.cmake"
}

# The tests were left on: with no emulator to run them, they are left out, saying so. (The
# same call with an emulator is built, installed and packed in cross-command-line.)
check_cross-mipsel() {
  fresh cross-mipsel
  cross_configure mipsel-linux-gnu mips >"$dir/build.log" 2>&1 || { cat "$dir/build.log"; return 1; }
  grep -q "tests left out: a cross build without CMAKE_CROSSCOMPILING_EMULATOR" "$dir/build.log" ||
    { echo "the configure did not say that the tests were left out"; return 1; }
  if [ -e "$dir/build/tests/Makefile" ]; then
    echo "tests were configured for a target that cannot run them" && return 1
  fi
}

# The generic call of docs/building.md, with an emulator: no toolchain file, the cross
# settings on the command line (RelWithDebInfo, the default: with debug packages). The
# whole suite runs under qemu-user and passes, the projects its tests configure built for
# the same target.
check_cross-command-line() {
  cross cross-command-line mipsel mips 2 "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-mipsel;-L;/usr/mipsel-linux-gnu" \
    >/dev/null || { tail -n 40 "$dir/build.log"; return 1; }
  ctest --test-dir "$dir/build" -j 8 --output-on-failure --no-tests=error
}

# cross_suite NAME TRIPLET PROCESSOR QEMU: the generic call for another architecture, with
# qemu-user (QEMU) as the emulator: built once and its whole suite run under it (the
# install and the packages of a cross build are cross-command-line's).
cross_suite() {
  local name=$1 triplet=$2 processor=$3 qemu=$4
  fresh "$name"
  { cross_configure "$triplet" "$processor" "-DCMAKE_CROSSCOMPILING_EMULATOR=$qemu;-L;/usr/$triplet" &&
      cmake --build "$dir/build" -j "$jobs"; } >"$dir/build.log" 2>&1 || { tail -n 40 "$dir/build.log"; return 1; }
  ctest --test-dir "$dir/build" -j 8 --output-on-failure --no-tests=error
}

# riscv64: one-byte atomics are calls into libatomic there.
check_cross-riscv64() { cross_suite cross-riscv64 riscv64-linux-gnu riscv64 qemu-riscv64; }
# ppc64el: termios carries the speeds itself (no termios2), and there is no CIBAUD.
check_cross-ppc64el() { cross_suite cross-ppc64el powerpc64le-linux-gnu ppc64le qemu-ppc64le; }
# armel (armv5): a function-local static's guard takes a mutex there.
check_cross-armel() { cross_suite cross-armel arm-linux-gnueabi arm qemu-arm; }

check_cross-mips() {
  cross cross-mips mips mips 0 -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_LIBDIR=/usr/lib -DCMAKE_INSTALL_BINDIR=/usr/bin -DCMAKE_INSTALL_INCLUDEDIR=/usr/include
}

# clang with Debian's flags as dpkg-buildflags gives them to a package (hardening=+all:
# -O2 with _FORTIFY_SOURCE, whose inline wrappers clang sees as definitions; the
# preprocessor's flags joined to the compiler's, as debhelper joins them): the whole suite.
check_clang-debian-flags() {
  fresh clang-debian-flags
  command -v clang++ >/dev/null || { echo "clang is missing (scripts/setup.sh installs it)"; return 1; }
  local cxxflags ldflags
  cxxflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS) $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)"
  ldflags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)
  echo "CXXFLAGS=$cxxflags"
  echo "LDFLAGS=$ldflags"
  CXX=clang++ CXXFLAGS=$cxxflags LDFLAGS=$ldflags build "$dir" -DCSERIALPORT_WERROR=ON >"$dir/build.log" 2>&1 ||
    { tail -n 40 "$dir/build.log"; return 1; }
  ctest --test-dir "$dir/build" -j 8 --output-on-failure --no-tests=error
}

# CMAKE_UNITY_BUILD=ON, as distributions and CIs switch it on: the libraries, sercat, the
# benchmark and the tests each built of units that join their sources; the suite passes.
check_unity() {
  fresh unity
  build "$dir" -DCMAKE_UNITY_BUILD=ON -DCSERIALPORT_WERROR=ON >"$dir/build.log" 2>&1 || { tail -n 40 "$dir/build.log"; return 1; }
  ctest --test-dir "$dir/build" -j 8 --output-on-failure --no-tests=error
}

# CSERIALPORT_BUILD_TOOLS=OFF: no sercat built or installed, and the suite (the install
# test among it) passes without it.
check_tools-off() {
  fresh tools-off
  build "$dir" -DCSERIALPORT_BUILD_TOOLS=OFF -DCSERIALPORT_WERROR=ON >"$dir/build.log" 2>&1 ||
    { tail -n 40 "$dir/build.log"; return 1; }
  if find "$dir/build" -name sercat -type f -perm -u+x | grep -q .; then
    echo "sercat was built with CSERIALPORT_BUILD_TOOLS=OFF" && return 1
  fi
  ctest --test-dir "$dir/build" -j 8 --output-on-failure --no-tests=error
}

# packaged ARCH DIR: configures and builds $src in DIR as the packaging presets do (for
# ARCH: native, mips or mipsel; the tests, examples and benchmark off) and makes its packages.
packaged() {
  local arch=$1 build_dir=$2 toolchain=()
  [ "$arch" = native ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/$arch-linux-gnu.cmake")
  CXXFLAGS="-fstack-protector-strong -Wformat -Werror=format-security -D_FORTIFY_SOURCE=2" \
  LDFLAGS="-Wl,-z,relro -Wl,-z,now" \
    cmake -S "$src" -B "$build_dir" "${toolchain[@]}" -DCMAKE_INSTALL_PREFIX=/usr -DCSERIALPORT_WERROR=ON \
          -DBUILD_TESTING=OFF -DCSERIALPORT_BUILD_EXAMPLES=OFF -DCSERIALPORT_BUILD_BENCH=OFF >/dev/null &&
    cmake --build "$build_dir" -j "$jobs" >/dev/null && (cd "$build_dir" && cpack -G DEB >/dev/null)
}

# The same commit built in two directories (of different lengths), under umasks of 022
# and 077, gives the same packages, byte for byte, natively and for both MIPS targets. The native pair takes its date from
# the last commit, as a build without SOURCE_DATE_EPOCH does; the others are given one.
check_reproducible() {
  fresh reproducible
  local arch first second status=0
  for arch in native mipsel mips; do
    first=$dir/$arch-a second=$dir/$arch-second-build-directory
    # The second of each pair is built under a builder's umask of 077.
    if [ "$arch" = native ] && git -C "$src" rev-parse HEAD >/dev/null 2>&1; then
      (unset SOURCE_DATE_EPOCH; packaged "$arch" "$first" && umask 077 && packaged "$arch" "$second") || return 1
    else
      (export SOURCE_DATE_EPOCH=1766534400; packaged "$arch" "$first" && umask 077 && packaged "$arch" "$second") || return 1
    fi
    local count=0
    for package in "$first"/packages/*; do
      count=$((count + 1))
      if ! cmp -s "$package" "$second/packages/${package##*/}"; then
        echo "$arch: ${package##*/} differs between $first and $second"
        status=1
      fi
    done
    echo "$arch: $count packages compared"
    [ "$count" -ge 3 ] || status=1
  done
  return $status
}

# modes_of WHAT DIR: lists what in DIR has a mode other than Debian's (directories and
# programs 0755, other files 0644; links are links); false when anything does.
modes_of() {
  local odd
  odd=$(find "$2" ! -type l \( \( -type d ! -perm 0755 \) -o \( -type f ! -perm 0644 ! -perm 0755 \) \) -printf '%m %P\n')
  [ -z "$odd" ] || { echo "$1: modes other than 0755 and 0644:" && echo "$odd"; return 1; }
}

# A builder whose umask is 077 gives the same modes as any other: in a DESTDIR install
# and in cpack's packages, directories 0755 and files 0644, sercat 0755.
check_umask() {
  fresh umask
  (umask 077 && build "$dir" -DBUILD_TESTING=OFF -DCSERIALPORT_BUILD_EXAMPLES=OFF -DCSERIALPORT_BUILD_BENCH=OFF \
     -DCMAKE_INSTALL_PREFIX=/usr >/dev/null &&
     DESTDIR="$dir/root" cmake --install "$dir/build" >/dev/null && cd "$dir/build" && cpack -G DEB >/dev/null) || return 1
  local status=0 deb
  modes_of "the DESTDIR install" "$dir/root/usr" || status=1
  [ "$(stat -c %a "$dir/root/usr/bin/sercat")" = 755 ] || { echo "sercat is not 0755"; status=1; }
  for deb in "$dir"/build/packages/*.deb; do
    # dpkg-deb -c shows the modes as packed, which an unpacking under 077 would cut.
    dpkg-deb -c "$deb" | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx)$/ {print; bad = 1} END {exit bad}' ||
      { echo "${deb##*/}: modes other than 0755 and 0644 (above)"; status=1; }
  done
  return $status
}

check_staging() {
  fresh staging
  build "$dir" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_STAGING_PREFIX="$dir/stage/usr" -DBUILD_TESTING=OFF || return 1
  cmake --install "$dir/build" >/dev/null || return 1
  local libdir
  libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$dir/build/CMakeCache.txt")
  check_tree "$dir/stage" /usr "$libdir" readelf
}

# A static-only system: BUILD_SHARED_LIBS=OFF, every program linked with -static, tests
# off (as Buildroot builds it).
check_static() {
  fresh static
  LDFLAGS=-static build "$dir" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_INSTALL_LIBDIR=lib 2>&1 | tail -n 30
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  DESTDIR="$dir/root" cmake --install "$dir/build" >/dev/null || return 1
  local lib=$dir/root/usr/lib status=0
  for file in libcserialport.a libkest.a; do
    [ -f "$lib/$file" ] || { echo "not installed: usr/lib/$file"; status=1; }
  done
  if find "$dir/root" -name '*.so*' | grep -q .; then
    echo "shared objects were installed:" && find "$dir/root" -name '*.so*'
    status=1
  fi
  if readelf -lW "$dir/root/usr/bin/sercat" | grep -q INTERP; then
    echo "sercat is not linked statically" && status=1
  fi
  "$dir/root/usr/bin/sercat" --version | grep -q '^sercat ' || { echo "the static sercat does not run"; status=1; }
  # A static consumer from pkg-config --static, and one from the CMake package.
  local libs cflags
  libs=$(PKG_CONFIG_SYSROOT_DIR="$dir/root" PKG_CONFIG_LIBDIR="$lib/pkgconfig" PKG_CONFIG_PATH= \
         pkg-config --static --libs cserialport) || return 1
  cflags=$(PKG_CONFIG_SYSROOT_DIR="$dir/root" PKG_CONFIG_LIBDIR="$lib/pkgconfig" PKG_CONFIG_PATH= \
           pkg-config --cflags cserialport) || return 1
  echo "pkg-config --static --libs: $libs"
  # shellcheck disable=SC2086 # the flags are words
  g++ -std=c++11 -static $cflags -o "$dir/pc-consumer" "$src/examples/consumer/main.cpp" $libs || return 1
  LDFLAGS=-static cmake -S "$src/examples/consumer" -B "$dir/cmake-consumer" \
    -DCSerialPort_DIR="$lib/cmake/CSerialPort" >/dev/null && cmake --build "$dir/cmake-consumer" >/dev/null || return 1
  for consumer in "$dir/pc-consumer" "$dir/cmake-consumer/consumer"; do
    if readelf -lW "$consumer" | grep -q INTERP; then
      echo "$consumer is not linked statically" && status=1
    fi
    "$consumer" 2>&1 | grep -qz 'open: yes.round trip: yes' || { echo "$consumer did not use its port"; status=1; }
  done
  return $status
}

# An in-source build of a checkout that a maintainer has given a debian/ of their own
# changes no file of the sources, and writes nothing into debian/.
check_in-source() {
  fresh in-source
  local tree=$dir/cserialport
  copy_source "$tree" || return 1
  mkdir -p "$tree/debian"
  for file in copyright changelog symbols changelog.gz; do echo "the maintainer's $file" > "$tree/debian/$file"; done
  (cd "$tree" && find . -type f -print0 | sort -z | xargs -0 md5sum) > "$dir/before"
  (cd "$tree" && cmake . -DBUILD_TESTING=OFF >/dev/null && cmake --build . -j "$jobs" >/dev/null) || return 1
  (cd "$tree" && cpack -G DEB >/dev/null) || return 1
  local status=0
  (cd "$tree" && xargs -0 -a <(cut -d' ' -f3- "$dir/before" | tr '\n' '\0') md5sum) > "$dir/after"
  if ! cmp -s "$dir/before" "$dir/after"; then
    echo "the build changed files of the sources:" && diff "$dir/before" "$dir/after"
    status=1
  fi
  if [ "$(find "$tree/debian" -type f | wc -l)" -ne 4 ]; then
    echo "the build wrote into debian/:" && find "$tree/debian" -type f
    status=1
  fi
  return $status
}

# Ninja Multi-Config, its sources and build in directories with a space in their names:
# every test passes, with the Release configuration.
check_multi-config() {
  fresh multi-config
  command -v ninja >/dev/null || { echo "ninja is missing (scripts/setup.sh installs it)"; return 1; }
  local tree="$dir/source tree" build_dir="$dir/build tree"
  copy_source "$tree" || return 1
  cmake -S "$tree" -B "$build_dir" -G "Ninja Multi-Config" -DCSERIALPORT_WERROR=ON &&
    cmake --build "$build_dir" --config Release -j "$jobs" || return 1
  (cd "$build_dir" && ctest -C Release -j 8 --output-on-failure --no-tests=error)
}

# parent WITH ARGS...: configures and builds tests/builds/parent, runs its program, and
# checks that the parent got no test and no CPack configuration of ours.
parent() {
  local with=$1
  shift
  cmake -S "$here/parent" -B "$dir/build" -DCSERIALPORT_SOURCE="$src" -DWITH="$with" "$@" &&
    cmake --build "$dir/build" -j "$jobs" || return 1
  local out
  out=$("$dir/build/app" 2>&1)
  echo "$out"
  grep -qz 'open: yes.round trip: yes' <<<"$out" || { echo "the parent's program did not use the port"; return 1; }
  if ! ctest --test-dir "$dir/build" -N | grep -q '^Total Tests: 0$'; then
    echo "tests were added to the parent:" && ctest --test-dir "$dir/build" -N
    return 1
  fi
  if [ -e "$dir/build/CPackConfig.cmake" ]; then
    echo "a CPackConfig.cmake was written into the parent's build directory"
    return 1
  fi
}

check_subproject() {
  fresh subproject
  parent subdirectory -DBUILD_TESTING=OFF || return 1
  # As a part of another project sercat is off by default, as the tests are.
  if find "$dir/build/cserialport" -name sercat -type f -perm -u+x | grep -q .; then
    echo "sercat was built in the parent, which did not ask for it" && return 1
  fi
  # Our install rules stay, under components of our own.
  DESTDIR="$dir/root" cmake --install "$dir/build" --prefix /usr --component CSerialPort_Runtime >/dev/null || return 1
  find "$dir/root" -name libcserialport.so.1 | grep -q . || { echo "the runtime component was not installed"; return 1; }
  if find "$dir/root" -path '*/bin/*' | grep -q .; then
    echo "the runtime component holds the parent's programs"
    return 1
  fi
}

# FetchContent by the package's name: built from the sources with a parent's stricter
# warnings as errors (sercat asked for: off by default in a parent), and with
# FIND_PACKAGE_ARGS an installed package taken instead of the sources.
check_fetchcontent() {
  fresh fetchcontent
  parent fetchcontent -DFETCHCONTENT_SOURCE_DIR_CSERIALPORT="$src" -DFETCHCONTENT_TRY_FIND_PACKAGE_MODE=NEVER \
    -DCSERIALPORT_BUILD_TOOLS=ON "-DCMAKE_CXX_FLAGS=-Wsign-conversion -Wshadow -Werror" || return 1
  find "$dir/build/_deps" -name sercat -type f -perm -u+x | grep -q . || { echo "sercat was not built in the parent"; return 1; }
  DESTDIR="$dir/root" cmake --install "$dir/build" --prefix /usr >/dev/null || return 1
  if [ -d "$dir/root" ] && find "$dir/root" -type f | grep -q .; then
    echo "CSERIALPORT_INSTALL=OFF, yet files were installed:" && find "$dir/root" -type f
    return 1
  fi
  # The libraries installed into a prefix: the parent's FetchContent takes them.
  build "$dir/installed" -DBUILD_TESTING=OFF -DCSERIALPORT_BUILD_TOOLS=OFF -DCSERIALPORT_BUILD_EXAMPLES=OFF \
    -DCSERIALPORT_BUILD_BENCH=OFF -DCSERIALPORT_PACKAGE=OFF >/dev/null &&
    cmake --install "$dir/installed/build" --prefix "$dir/prefix" >/dev/null || return 1
  rm -rf "$dir/build"
  # No source directory given: the declared download does not exist, and is not needed.
  parent fetchcontent -DCMAKE_PREFIX_PATH="$dir/prefix" \
    >"$dir/installed.log" 2>&1 || { cat "$dir/installed.log"; return 1; }
  grep -q "parent: CSerialPort found installed in $dir/prefix/" "$dir/installed.log" ||
    { cat "$dir/installed.log"; echo "FetchContent did not take the installed package"; return 1; }
}

# suite_in_root NAME CONFIGURE_ARGS: configures the copy of the checkout in the root NAME,
# builds it, runs its tests and installs it, keeping the configure's output in
# $dir/configure.log.
suite_in_root() {
  local name=$1 args=$2
  root_source "$name" || return 1
  root_run "$name" "rm -rf build root && cmake -S cserialport -B build -DCSERIALPORT_WERROR=ON $args" 2>&1 |
    tee "$dir/configure.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  root_run "$name" "cmake --build build -j $jobs" || return 1
  root_run "$name" "cd build && ctest -j 8 --output-on-failure --no-tests=error" || return 1
  root_run "$name" "DESTDIR=/home/builder/root cmake --install build" >/dev/null || return 1
  local installed=$work/roots/$name/home/builder/root
  [ -e "$installed/usr/local/bin/sercat" ] || { echo "sercat was not installed"; return 1; }
}

# Debian 11: g++ 10, glibc 2.31 and CMake 3.18, the oldest the project declares, and
# help2man 1.48.
check_debian-11() {
  fresh debian-11
  root_ready debian-11 || return 1
  root_run debian-11 "g++ --version | head -n 1; cmake --version | head -n 1; ldd --version | head -n 1"
  suite_in_root debian-11 "" || return 1
  grep -q "makes no Debian packages" "$dir/configure.log" ||
    { echo "the configure did not say that CMake 3.18 makes no packages"; return 1; }
}

# Debian unstable with nothing but the compiler, CMake with Ninja, GoogleTest and pkgconf:
# the configure names each missing tool once, and what runs passes.
check_debian-unstable() {
  fresh debian-unstable
  root_ready debian-unstable || return 1
  root_run debian-unstable "g++ --version | head -n 1; cmake --version | head -n 1; ldd --version | head -n 1"
  suite_in_root debian-unstable "-G Ninja" || return 1
  local status=0
  for tool in make lintian dpkg-shlibdeps dpkg-gensymbols help2man; do
    grep -q "cserialport: $tool not found: tests left out" "$dir/configure.log" ||
      { echo "the configure did not say that $tool is missing"; status=1; }
  done
  return $status
}

# blhc_clean WHAT LOG: Debian's check of the compiler and linker flags in a package's build
# log finds nothing missing. make's parallel jobs print CMake's "[ NN%] Building" lines
# apart from their compiler lines, which blhc takes for a build that hides its commands:
# those lines are left to it, and the commands must be there instead.
blhc_clean() {
  command -v blhc >/dev/null || { echo "blhc is missing (scripts/setup.sh installs it)"; return 1; }
  blhc --ignore-line '\[ *[0-9]+%\] Building CXX object .*' "$2" >"$2.blhc" 2>&1 ||
    { cat "$2.blhc"; echo "blhc found flags missing in the $1 build (log: $2)"; return 1; }
  grep -Eq -- "-o [^ ]*sercat\.dir/main\.cpp\.o -c " "$2" || { echo "the $1 build log shows no compiler line"; return 1; }
}

# source_package ROOT ARCH: tests/builds/debian as a maintainer's source package, built and
# tested natively by dpkg-buildpackage in the root ROOT of the Debian architecture ARCH,
# checked by lintian and blhc, installed there and built against. Its packages are kept
# in $dir/packages.
source_package() {
  local name=$1 arch=$2
  root_source "$name" || return 1
  local tree=$work/roots/$name/home/builder
  rm -rf "$tree"/*.deb "$tree"/*.changes "$tree"/*.buildinfo "$tree/consumer" "$tree/pc-consumer"
  # The maintainer's debian/, with upstream's symbols file taken as it is.
  cp -r "$here/debian" "$tree/cserialport/debian" &&
    cp "$src/cmake/debian/libcserialport1.symbols" "$tree/cserialport/debian/" &&
    chown -R 1000:1000 "$tree/cserialport/debian" || return 1
  root_run "$name" "cd cserialport && dpkg-buildpackage -us -uc -b" >"$dir/native.log" 2>&1
  local built=$?
  grep -E "dh_missing|warning|error" "$dir/native.log" | grep -v "^\s*$" | tail -n 20
  [ $built -eq 0 ] || { tail -n 40 "$dir/native.log"; echo "dpkg-buildpackage failed (log: $dir/native.log)"; return 1; }
  grep -q "100% tests passed" "$dir/native.log" || { echo "the package build ran no passing tests"; return 1; }
  if grep -q "dh_missing: warning" "$dir/native.log"; then
    echo "dh_missing found files that no package takes" && return 1
  fi
  blhc_clean native "$dir/native.log" || return 1
  mkdir -p "$dir/packages" && cp "$tree"/*_"$arch".deb "$dir/packages/" || return 1 # the -dbgsym packages too
  # Only the maintainer has a bug to close with the first upload (the ITP).
  cmake -DLINTIAN="$(command -v lintian)" -DPACKAGES="$dir/packages" -DSUPPRESS=initial-upload-closes-no-bugs \
    -P "$src/tests/package/check_lintian.cmake" || return 1
  # The -dev package installed, as a user of the distribution takes it.
  root_run_as_root "$name" "dpkg -i /home/builder/*_$arch.deb" >/dev/null || return 1
  root_run "$name" "cmake -S cserialport/examples/consumer -B consumer >/dev/null && cmake --build consumer >/dev/null &&
    consumer/consumer && mkdir -p pc-consumer && cp cserialport/examples/consumer/Makefile cserialport/examples/consumer/main.cpp pc-consumer &&
    make -C pc-consumer >/dev/null && pc-consumer/consumer" >"$dir/consumer.log" 2>&1 || { cat "$dir/consumer.log"; return 1; }
  [ "$(grep -c 'round trip: yes' "$dir/consumer.log")" -eq 2 ] || { cat "$dir/consumer.log"; return 1; }
}

# tests/builds/debian in a clean Debian 12 root (amd64), as source_package builds it; then
# cross-built for mipsel in the same root.
check_debian-package() {
  fresh debian-package
  root_ready debian-package || return 1
  source_package debian-package amd64 || return 1
  local tree=$work/roots/debian-package/home/builder
  # The same source package for mipsel, with the cross toolchain and mipsel's libc.
  root_run debian-package "rm -f *.deb && cd cserialport && dpkg-buildpackage -a mipsel -Pcross,nocheck -us -uc -b" \
    >"$dir/cross.log" 2>&1 || { tail -n 40 "$dir/cross.log"; echo "the cross build failed (log: $dir/cross.log)"; return 1; }
  blhc_clean cross "$dir/cross.log" || return 1
  local count
  count=$(find "$tree" -maxdepth 1 -name '*_mipsel.deb' ! -name '*-dbgsym_*' | wc -l)
  [ "$count" -eq 3 ] || { echo "expected 3 packages for mipsel, found $count" && ls "$tree"; return 1; }
  mkdir -p "$dir/cross-packages" && cp "$tree"/*_mipsel.deb "$dir/cross-packages/" || return 1
  cmake -DLINTIAN="$(command -v lintian)" -DPACKAGES="$dir/cross-packages" -DSUPPRESS=initial-upload-closes-no-bugs \
    -P "$src/tests/package/check_lintian.cmake" >"$dir/cross-lintian.log" 2>&1 || { cat "$dir/cross-lintian.log"; return 1; }
}

# The same source package built with its tests in a clean i386 root: an architecture with
# no ABI baseline of its own, a 32-bit one.
check_debian-package-i386() {
  fresh debian-package-i386
  root_ready debian-i386 || return 1
  source_package debian-i386 i386 || return 1
  i386_package_built=1
  # Left out, saying so, where no baseline is checked in; the check of a moved virtual ran.
  grep -Eq "abi.matches_baseline .*Skipped" "$dir/native.log" || { echo "abi.matches_baseline did not skip"; return 1; }
  grep -Eq "abi.check_catches_a_moved_virtual .*Passed" "$dir/native.log" ||
    { echo "abi.check_catches_a_moved_virtual did not pass"; return 1; }
}

# A 32-bit build past 2038: in the i386 root, with no flag of the builder's but Debian's
# hardening, sercat's stamps under a clock moved to 2040 are right, and the binaries import
# no call of a 32-bit time_t or off_t. Those tests run with the source package's; when
# debian-package-i386 ran before in this run, its log is read, else that build is made.
check_t64() {
  fresh t64
  local log=$work/debian-package-i386/native.log
  if [ "${i386_package_built:-0}" -ne 1 ]; then
    root_ready debian-i386 || return 1
    source_package debian-i386 i386 || return 1
    log=$dir/native.log
  fi
  local status=0 test
  for test in SercatTimingTransfer.stamps_lines_right_past_2038_on_a_32_bit_target SercatStamp.formats_any_time_with_milliseconds_in_range \
              library.uses_64_bit_time_and_file_offsets; do
    grep -Eq "Test +#[0-9]+: $test \.+ +Passed" "$log" || { echo "$test did not run and pass (log: $log)"; status=1; }
  done
  return $status
}

# Debian 13 with dpkg-dev, lintian, file and help2man: the suite with the package tests
# (lintian 2.12x, dpkg-gensymbols of dpkg 1.22); and the source package tests/builds/debian
# as Debian 13's lintian sees it.
check_debian-13() {
  fresh debian-13
  root_ready debian-13 || return 1
  root_run debian-13 "g++ --version | head -n 1; cmake --version | head -n 1; dpkg --version | head -n 1; lintian --version"
  suite_in_root debian-13 "" 2>&1 | tee "$dir/suite.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  local status=0 test
  if grep -q "not found: tests left out" "$dir/configure.log"; then
    echo "tests were left out:" && grep "not found: tests left out" "$dir/configure.log"
    status=1
  fi
  for test in package.debs_install_and_build_consumers package.lintian_clean package.symbols_match_the_library; do
    grep -Eq "$test .*Passed" "$dir/suite.log" || { echo "$test did not run and pass"; status=1; }
  done
  # The source package: upstream's sources as its orig tarball, and debian/ beside them.
  local tree=$work/roots/debian-13/home/builder
  rm -rf "$tree/source" && mkdir -p "$tree/source" || return 1
  (cd "$tree" && tar --exclude=./cserialport/build -czf source/cserialport_1.0.0.orig.tar.gz cserialport) || return 1
  cp -r "$tree/cserialport" "$tree/source/cserialport-1.0.0" && rm -rf "$tree/source/cserialport-1.0.0/build" &&
    cp -r "$here/debian" "$tree/source/cserialport-1.0.0/debian" && chown -R 1000:1000 "$tree/source" || return 1
  # Every tag fails it but those that are not the package's to mend: the maintainer's bug
  # to close, and a home page and a watch file, for which the project has no public URL.
  root_run debian-13 "cd source && dpkg-source -b cserialport-1.0.0 >/dev/null && lintian --pedantic -I \
    --fail-on error,warning,info,pedantic \
    --suppress-tags initial-upload-closes-no-bugs,no-homepage-field,debian-watch-file-is-missing cserialport_1.0.0-1.dsc" ||
    { echo "lintian --pedantic found tags in the source package"; status=1; }
  # The packages cpack made there, likewise; the tags of the plain call's flags are left
  # out (no bindnow or fortify, the compiler's .comment: Debian's flags are checked with
  # blhc in debian-package).
  root_run debian-13 "cmake -DLINTIAN=lintian -DPACKAGES=build/packages -DFAIL_ON=error,warning,info,pedantic \
    -DSUPPRESS=hardening-no-bindnow,hardening-no-fortify-functions,binary-has-unneeded-section \
    -P cserialport/tests/package/check_lintian.cmake" || { echo "lintian --pedantic found tags in the packages"; status=1; }
  return $status
}

# The build roots of the checks named, made in the background from the start.
for check in "${checks[@]}"; do
  case $check in
    debian-11) root_prepare debian-11 bullseye buildd cmake,libgtest-dev,pkg-config,help2man ;;
    debian-unstable) root_prepare debian-unstable unstable apt g++,cmake,ninja-build,libgtest-dev,pkgconf ;;
    debian-package)
      root_prepare debian-package bookworm buildd \
        debhelper,cmake,googletest,libgtest-dev,help2man,pkgconf,file,crossbuild-essential-mipsel,libc6-dev:mipsel,libstdc++-12-dev:mipsel \
        --architectures=amd64,mipsel ;;
    debian-13) root_prepare debian-13 trixie buildd cmake,libgtest-dev,pkgconf,file,lintian,help2man ;;
    debian-package-i386 | t64)
      [ -n "${root_jobs[debian-i386]:-}" ] ||
        root_prepare debian-i386 bookworm buildd debhelper,cmake,googletest,libgtest-dev,help2man,pkgconf,file \
          --architectures=i386 ;;
  esac
done

# The checks that build without running a suite of tests. BUILDS_GATE (a file's path):
# every other check waits until that file exists, so that the caller can keep the
# machine's cores for timing tests of its own until then (scripts/test.sh makes it when
# the boards start), while these build beside them.
builds_only=" cross-mipsel cross-mips staging static in-source umask subproject fetchcontent reproducible "
wait_for_gate() {
  [ -n "${BUILDS_GATE:-}" ] && [[ $builds_only != *" $1 "* ]] || return 0
  while [ ! -e "$BUILDS_GATE" ]; do sleep 2; done
}

# run_check CHECK: runs it, ends its output with the line "=== build check CHECK: passed|FAILED
# in N s", and leaves that word in $work/logs/CHECK.result.
run_check() {
  local check=$1 start result
  echo "=== build check $check"
  wait_for_gate "$check"
  start=$(date +%s)
  if "check_$check"; then result=passed; else result=FAILED; fi
  echo "=== build check $check: $result in $(( $(date +%s) - start )) s"
  echo "$result" >"$work/logs/$check.result"
}

# Lanes side by side: one takes the checks in the clean roots in order, the others take
# the checks on this machine one at a time from a shared queue, each the next one not
# taken yet. A check leaves the machine's cores unused in part (configure, lintian,
# dpkg-deb, the waits of its tests): the other lanes take them. A check's output is kept
# in $work/logs/CHECK.log and shown whole when it ends, one check at a time. LANES (3 by
# default) counts them all; with LANES=1 the checks run one after another.
mkdir -p "$work/logs"
rm -f "$work/logs"/*.result
lanes=${LANES:-3}
root_lane=() host_lane=()
for check in "${checks[@]}"; do
  case $check in
    debian-* | t64) root_lane+=("$check") ;;
    *) host_lane+=("$check") ;;
  esac
done
# run_lane CHECK...: the checks in order, each shown when it ends.
run_lane() {
  local check
  for check in "$@"; do
    run_check "$check" >"$work/logs/$check.log" 2>&1
    flock "$work/logs/.show" cat "$work/logs/$check.log"
  done
}
# take_lane: the checks of host_lane, the next untaken one each time, until none is left.
take_lane() {
  local next check
  while :; do
    next=$(flock "$work/logs/.queue" sh -c 'n=$(cat "$1"); echo $((n + 1)) >"$1"; echo "$n"' sh "$work/logs/.next")
    [ "$next" -lt ${#host_lane[@]} ] || return 0
    check=${host_lane[$next]}
    run_lane "$check"
  done
}
if [ "$lanes" -gt 1 ] && [ ${#checks[@]} -gt 1 ]; then
  echo 0 >"$work/logs/.next"
  [ ${#root_lane[@]} -eq 0 ] || run_lane "${root_lane[@]}" &
  for _ in $(seq 2 "$lanes"); do
    take_lane &
  done
  wait
else
  for check in "${checks[@]}"; do
    run_check "$check" > >(tee "$work/logs/$check.log") 2>&1 # not a pipe: in this shell
  done
  wait
fi

passed=0 failed=0 broken=()
for check in "${checks[@]}"; do
  if [ "$(cat "$work/logs/$check.result" 2>/dev/null)" = passed ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)) broken+=("$check")
  fi
done
for check in "${broken[@]}"; do # their ends again, last, where a shortened log shows them
  echo "=== the end of build check $check's log"
  tail -n 25 "$work/logs/$check.log"
done
[ ${#broken[@]} -eq 0 ] || echo "failed build checks: ${broken[*]}"
echo "builds: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
