# SPDX-License-Identifier: MIT
# The cache outside the clone (sourced): what is built from the archive's sources for the
# boards (the packages fetched, the big-endian kernel and busybox, U-Boot) and the clean
# build roots of tests/builds, each kept under a key that names exactly what it is made
# from, so that a later run on the same machine takes it instead of making it again. A
# cold cache only costs the time; removing the folder is always safe.
# The folder: $CSERIALPORT_CACHE, else ${XDG_CACHE_HOME:-$HOME/.cache}/cserialport;
# CSERIALPORT_CACHE=off keeps nothing.
#   cache_root                   prints the folder (made if need be); nothing when off
#   cache_key TEXT...            prints a key: the sha256 of the texts
#   cache_take KIND KEY OUTPUT   copies the file KIND/KEY to OUTPUT; false when not kept
#   cache_keep KIND KEY OUTPUT   keeps a copy of the file OUTPUT as KIND/KEY

cache_root() {
  local root=${CSERIALPORT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/cserialport}
  [ "$root" = off ] && return 0
  mkdir -p "$root" 2>/dev/null || return 0
  printf '%s\n' "$root"
}

cache_key() {
  printf '%s\n' "$@" | sha256sum | cut -d' ' -f1
}

cache_take() {
  local root
  root=$(cache_root)
  [ -n "$root" ] && [ -f "$root/$1/$2" ] || return 1
  cp "$root/$1/$2" "$3"
}

cache_keep() {
  local root
  root=$(cache_root)
  [ -n "$root" ] || return 0
  mkdir -p "$root/$1"
  # Through a name of its own, so that a reader never sees half a file.
  cp "$3" "$root/$1/$2.$$" && mv "$root/$1/$2.$$" "$root/$1/$2"
}
