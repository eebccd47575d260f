#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fetches Debian packages for a board from the archive this machine already uses, in a
# private apt state under DIR: nothing is installed, and the host's own apt state is left
# alone.
#   board/fetch.sh DIR ARCH ITEM...
#     ITEM  bin:NAME  the binary package NAME of architecture ARCH (a metapackage is
#                     followed to the package it depends on), unpacked into DIR/NAME
#           src:NAME  the source package NAME, unpacked with dpkg-source into DIR/NAME
# An item already unpacked is skipped, so a rebuild fetches nothing. Beside each, NAME.version
# names the file it came from (the .deb or the .dsc, with its version): the builds made
# from it are kept in the cache under that name. With a cache (scripts/cache.sh) the
# items are unpacked there, one folder for each such file, and DIR/NAME is a link to it.
set -euo pipefail
dir=$1 arch=$2
shift 2
. "$(dirname "$0")/../scripts/cache.sh"
cache=$(cache_root)
state=$dir/apt-$arch
mkdir -p "$state"/etc/apt/sources.list.d "$state"/etc/apt/preferences.d "$state"/var/lib/dpkg \
  "$state"/var/lib/apt/lists/partial "$state"/var/cache/apt/archives/partial "$dir"/downloads
touch "$state"/var/lib/dpkg/status

apt_options=(-o "Dir=$state" -o "Dir::State::status=$state/var/lib/dpkg/status"
  -o "APT::Architecture=$arch" -o "APT::Architectures=$arch"
  -o "Dir::Etc::Trusted=/etc/apt/trusted.gpg" -o "Dir::Etc::TrustedParts=/etc/apt/trusted.gpg.d"
  -o "APT::Sandbox::User=root" -o "Acquire::Languages=none" -q)

updated=false
update() {
  $updated && return
  # The host's archive, with source indexes added.
  rm -f "$state"/etc/apt/sources.list.d/*
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)$/deb \1\ndeb-src \1/p' /etc/apt/sources.list > "$state"/etc/apt/sources.list
  fi
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types:.*/Types: deb deb-src/' "$f" > "$state/etc/apt/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^deb \(.*\)$/deb \1\ndeb-src \1/p' "$f" > "$state/etc/apt/sources.list.d/$(basename "$f")"
  done
  apt-get "${apt_options[@]}" update >/dev/null
  updated=true
}

for item in "$@"; do
  kind=${item%%:*} name=${item#*:}
  [ -d "$dir/$name" ] && continue
  update
  package=$name
  case $kind in
    bin)
      # The kernel's metapackage (linux-image-4kc-malta) holds no kernel: take the
      # versioned package it depends on.
      if [[ $package == linux-image-* ]]; then
        package=$(apt-cache "${apt_options[@]}" depends "$package" | awk '/^ *Depends: linux-image-/{print $2; exit}')
      fi
      file=$(apt-get "${apt_options[@]}" download --print-uris "$package" | awk '{print $2; exit}')
      ;;
    src)
      file=$(apt-get "${apt_options[@]}" source --print-uris "$name" | awk '$2 ~ /\.dsc$/ {print $2; exit}')
      ;;
    *) echo "fetch.sh: unknown item $item" >&2; exit 2 ;;
  esac
  [ -n "$file" ] || { echo "fetch.sh: the archive has no $item" >&2; exit 1; }
  target=$dir/$name
  [ -z "$cache" ] || target=$cache/packages/$arch/$file
  if [ ! -d "$target" ]; then
    rm -rf "$target.part.$$"
    mkdir -p "$target.part.$$" "$dir/downloads/$name"
    case $kind in
      bin)
        (cd "$dir"/downloads && apt-get "${apt_options[@]}" download "$package" >/dev/null)
        dpkg-deb -x "$dir/downloads/$file" "$target.part.$$"
        ;;
      src)
        (cd "$dir/downloads/$name" && apt-get "${apt_options[@]}" source --download-only "$name" >/dev/null)
        rmdir "$target.part.$$"
        dpkg-source --no-check -x "$dir/downloads/$name/$file" "$target.part.$$" >/dev/null
        ;;
    esac
    # Another run may have kept the same meanwhile: either copy is the same.
    mv -T "$target.part.$$" "$target" 2>/dev/null || rm -rf "$target.part.$$"
    echo "fetched $item ($file)"
  else
    echo "fetched $item ($file, kept)"
  fi
  [ "$target" = "$dir/$name" ] || ln -sfn "$target" "$dir/$name"
  echo "$file" >"$dir/$name.version"
done
