# SPDX-License-Identifier: MIT
# Clean build roots for tests/builds/run.sh (sourced): Debian systems made afresh from the
# archive with mmdebstrap, holding only what a check names, in which the project is built
# as a normal user without a terminal. Building one needs root (mmdebstrap's root mode,
# and a private mount namespace for /proc and a pty instance of its own).
#   root_make NAME SUITE VARIANT PACKAGES [MMDEBSTRAP OPTION...]
#       makes $work/roots/NAME, or keeps the one an earlier run made alike; its tree is
#       in $root. With a cache (scripts/cache.sh) a root is copied from there when one
#       was made before from the same recipe, mirror and the suite's Release file as the
#       archive has it now (a new Release, a new root), and kept there once made.
#   root_prepare NAME SUITE VARIANT PACKAGES [OPTION...]
#       the same in the background, so that the download overlaps the checks before it
#   root_ready NAME           waits for root_prepare NAME, shows its output, and says
#                             whether the root was made
#   root_run NAME COMMAND     runs the shell COMMAND in the root as the user "builder"
#                             (uid 1000, HOME /home/builder), in /home/builder
#   root_run_as_root NAME COMMAND
#   root_source NAME          copies the checkout to /home/builder/cserialport in the root
#   copy_source DIR           copies the checkout to DIR
# The archive is http://deb.debian.org/debian unless DEBIAN_MIRROR says otherwise.

mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/cache.sh"

# root_key SUITE RECIPE: the cache's key of a root, from the suite's Release file as the
# archive has it now; nothing when it cannot be read (the root is then made afresh).
root_key() {
  local release
  release=$(mktemp)
  if /usr/lib/apt/apt-helper -q download-file "$mirror/dists/$1/InRelease" "$release" >/dev/null 2>&1; then
    cache_key "$2" "$mirror" "$(sha256sum <"$release")"
  fi
  rm -f "$release"
}

root_make() {
  local name=$1 suite=$2 variant=$3 packages=$4
  shift 4
  root=$work/roots/$name
  # A root is kept from an earlier run only if it was made as asked now.
  local recipe="$suite $variant $packages $*"
  [ "$(cat "$root/.made" 2>/dev/null)" = "$recipe" ] && return 0
  [ "$(id -u)" -eq 0 ] || { echo "a clean build root needs root (mmdebstrap, mount)"; return 1; }
  command -v mmdebstrap >/dev/null || { echo "mmdebstrap is missing (scripts/setup.sh installs it)"; return 1; }
  rm -rf "$root" && mkdir -p "$work/roots"
  local start=$SECONDS cache key=
  cache=$(cache_root)
  [ -z "$cache" ] || key=$(root_key "$suite" "$recipe")
  if [ -n "$key" ] && [ -f "$cache/roots/$name-$key/.made" ]; then
    cp -a "$cache/roots/$name-$key" "$root" || return 1
    echo "root $name ($suite): kept from an earlier run, copied in $((SECONDS - start)) s"
    return 0
  fi
  # Unstable's Release file may be past its Valid-Until by the time it is read.
  mmdebstrap --quiet --variant="$variant" --include="$packages" \
    --aptopt='Acquire::Check-Valid-Until "false"' --aptopt='APT::Install-Recommends "false"' \
    --customize-hook='echo "builder:x:1000:1000:builder:/home/builder:/bin/sh" >> "$1/etc/passwd"' \
    --customize-hook='echo "builder:x:1000:" >> "$1/etc/group"' \
    --customize-hook='mkdir -p "$1/home/builder" && chown 1000:1000 "$1/home/builder"' \
    --customize-hook='rm -rf "$1/var/cache/apt/archives/"*.deb' \
    "$@" "$suite" "$root" "$mirror" || return 1
  echo "$recipe" >"$root/.made"
  echo "root $name ($suite): made in $((SECONDS - start)) s, $(du -sm "$root" | cut -f1) MB"
  if [ -n "$key" ]; then
    # The one kept for this name before is of an older Release or recipe: it goes.
    rm -rf "$cache/roots/$name"-* && mkdir -p "$cache/roots" &&
      cp -a "$root" "$cache/roots/$name-$key.part" && mv -T "$cache/roots/$name-$key.part" "$cache/roots/$name-$key" ||
      rm -rf "$cache/roots/$name-$key.part"
  fi
}

declare -A root_jobs=()

# A prepared root's status goes to NAME.status when it is made, so that a check run in
# another subshell than the one that started it (run.sh's lanes) can wait for it too.
root_prepare() {
  mkdir -p "$work/roots"
  rm -f "$work/roots/$1.status"
  (root_make "$@" >"$work/roots/$1.log" 2>&1; echo $? >"$work/roots/$1.status.part" &&
     mv "$work/roots/$1.status.part" "$work/roots/$1.status") &
  root_jobs[$1]=$!
}

root_ready() {
  local name=$1 status
  if [ -z "${root_jobs[$name]:-}" ]; then
    echo "root $name was not prepared"
    return 1
  fi
  while [ ! -e "$work/roots/$name.status" ]; do sleep 1; done
  status=$(cat "$work/roots/$name.status")
  cat "$work/roots/$name.log"
  root=$work/roots/$name
  return "$status"
}

# root_enter NAME USER COMMAND: COMMAND in a private mount namespace with the root's /proc
# and a pty instance of its own, with no terminal. The new session is a scheduling group
# of its own where the kernel groups by session (autogroup), which would give it an equal
# share of the machine beside everything else whatever its nice value: the group takes
# the caller's nice value.
root_enter() {
  local name=$1 user=$2 command=$3
  local tree=$work/roots/$name
  unshare --mount --pid --fork --kill-child /bin/sh -c '
    tree=$1 user=$2
    mount --make-rprivate / &&
    mount -t proc proc "$tree/proc" &&
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$tree/dev/pts" &&
    mount --bind "$tree/dev/pts/ptmx" "$tree/dev/ptmx" &&
    mount -t tmpfs tmpfs "$tree/tmp" || exit 1
    exec setsid -w chroot --userspec="$user" "$tree" /usr/bin/env -i \
      HOME=/home/builder USER=builder LOGNAME=builder PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
      /bin/sh -c "{ echo $4 >/proc/self/autogroup; } 2>/dev/null; cd /home/builder && $3"' sh "$tree" "$user" "$command" "$(nice)" </dev/null
}

root_run() {
  root_enter "$1" 1000:1000 "$2"
}

root_run_as_root() {
  root_enter "$1" 0:0 "$2"
}

# copy_source DIR: the files of the checkout (tracked and not ignored) as they are now, in DIR.
copy_source() {
  mkdir -p "$1"
  if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
       while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
       cpio --null -pdm --quiet "$1")
  else
    (cd "$src" && tar --exclude=./build -cf - .) | (cd "$1" && tar -xf -)
  fi
}

root_source() {
  local target=$work/roots/$1/home/builder/cserialport
  rm -rf "$target"
  copy_source "$target" && chown -R 1000:1000 "$target"
}
