#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project the ways its users build it, outside our presets, and checks each:
#   plain         cmake with no option at all: its own ctest passes, packages included
#   cross-mipsel  only the compilers, CMAKE_SYSTEM_NAME/PROCESSOR (mips, as toolchains of
#                 either endianness may say), a find-root path, the prefix /usr and
#                 BUILD_TESTING=OFF; installed with DESTDIR; packages for mipsel
#   cross-mips    the same for big-endian MIPS, a Release build (no debug packages) with
#                 absolute install directories
#   staging       an install through CMAKE_STAGING_PREFIX
#   subproject    a parent project's add_subdirectory with BUILD_TESTING=OFF and targets
#                 of its own named kest and sercat
#   fetchcontent  a parent project's FetchContent, with its own logger target and our
#                 install rules off
#   reproducible  the packages of one commit built in two directories, byte for byte
#   tests/builds/run.sh [check ...]     only the checks named
# SOURCE_DIR (default: this checkout) and WORK_DIR (default: build/builds) may be set.
# Ends with "builds: N passed, N failed"; exits non-zero when any check fails.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "${SOURCE_DIR:-$here/../..}" && pwd)
work=${WORK_DIR:-$here/../../build/builds}
mkdir -p "$work" && work=$(cd "$work" && pwd)
jobs=$(nproc)

checks=("$@")
[ ${#checks[@]} -gt 0 ] || checks=(plain cross-mipsel cross-mips staging subproject fetchcontent reproducible)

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

# cross ARCH PROCESSOR DEBUG_PACKAGES ARGS...: a cross build given only what a build
# system gives; its packages hold DEBUG_PACKAGES -dbgsym packages.
cross() {
  local arch=$1 processor=$2 debug_packages=$3
  shift 3
  fresh "cross-$arch"
  build "$dir" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$processor" \
        -DCMAKE_C_COMPILER="$arch-linux-gnu-gcc" -DCMAKE_CXX_COMPILER="$arch-linux-gnu-g++" \
        -DCMAKE_FIND_ROOT_PATH="/usr/$arch-linux-gnu" -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF "$@" || return 1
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

check_cross-mipsel() {
  cross mipsel mips 2 # RelWithDebInfo, the default: with debug information
}

check_cross-mips() {
  cross mips mips 0 -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_LIBDIR=/usr/lib -DCMAKE_INSTALL_BINDIR=/usr/bin -DCMAKE_INSTALL_INCLUDEDIR=/usr/include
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

# The same commit built in two directories (of different lengths) gives the same packages,
# byte for byte, natively and for both MIPS targets. The native pair takes its date from
# the last commit, as a build without SOURCE_DATE_EPOCH does; the others are given one.
check_reproducible() {
  fresh reproducible
  local arch first second status=0
  for arch in native mipsel mips; do
    first=$dir/$arch-a second=$dir/$arch-second-build-directory
    if [ "$arch" = native ] && git -C "$src" rev-parse HEAD >/dev/null 2>&1; then
      (unset SOURCE_DATE_EPOCH; packaged "$arch" "$first" && packaged "$arch" "$second") || return 1
    else
      (export SOURCE_DATE_EPOCH=1766534400; packaged "$arch" "$first" && packaged "$arch" "$second") || return 1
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

check_staging() {
  fresh staging
  build "$dir" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_STAGING_PREFIX="$dir/stage/usr" -DBUILD_TESTING=OFF || return 1
  cmake --install "$dir/build" >/dev/null || return 1
  local libdir
  libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$dir/build/CMakeCache.txt")
  check_tree "$dir/stage" /usr "$libdir" readelf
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
  # Our install rules stay, under components of our own.
  DESTDIR="$dir/root" cmake --install "$dir/build" --prefix /usr --component CSerialPort_Runtime >/dev/null || return 1
  find "$dir/root" -name libcserialport.so.1 | grep -q . || { echo "the runtime component was not installed"; return 1; }
  if find "$dir/root" -path '*/bin/*' | grep -q .; then
    echo "the runtime component holds the parent's programs"
    return 1
  fi
}

check_fetchcontent() {
  fresh fetchcontent
  parent fetchcontent -DFETCHCONTENT_SOURCE_DIR_CSERIALPORT="$src" || return 1
  DESTDIR="$dir/root" cmake --install "$dir/build" --prefix /usr >/dev/null || return 1
  if [ -d "$dir/root" ] && find "$dir/root" -type f | grep -q .; then
    echo "CSERIALPORT_INSTALL=OFF, yet files were installed:" && find "$dir/root" -type f
    return 1
  fi
}

passed=0 failed=0 broken=()
for check in "${checks[@]}"; do
  echo "=== build check $check"
  start=$(date +%s)
  if "check_$check"; then
    passed=$((passed + 1)) result=passed
  else
    failed=$((failed + 1)) result=FAILED broken+=("$check")
  fi
  echo "=== build check $check: $result in $(( $(date +%s) - start )) s"
done
[ ${#broken[@]} -eq 0 ] || echo "failed build checks: ${broken[*]}"
echo "builds: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
