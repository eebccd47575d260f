#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fetches Debian packages for a board from the archive this machine already uses, in a
# private apt state under DIR: nothing is installed, and the host's own apt state is left
# alone.
#   board/fetch.sh DIR ARCH ITEM...
#     ITEM  bin:NAME  the binary package NAME of architecture ARCH (a metapackage is
#                     followed to the package it depends on), unpacked into DIR/NAME
#           src:NAME  the source package NAME, unpacked with dpkg-source into DIR/NAME
# An item already unpacked is skipped, so a rebuild fetches nothing.
set -euo pipefail
dir=$1 arch=$2
shift 2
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
  case $kind in
    bin)
      package=$name
      # The kernel's metapackage (linux-image-4kc-malta) holds no kernel: take the
      # versioned package it depends on.
      if [[ $package == linux-image-* ]]; then
        package=$(apt-cache "${apt_options[@]}" depends "$package" | awk '/^ *Depends: linux-image-/{print $2; exit}')
      fi
      (cd "$dir"/downloads && apt-get "${apt_options[@]}" download "$package" >/dev/null)
      rm -rf "$dir/$name.part"
      mkdir -p "$dir/$name.part"
      dpkg-deb -x "$dir"/downloads/"${package}"_*.deb "$dir/$name.part"
      ;;
    src)
      mkdir -p "$dir/downloads/$name"
      (cd "$dir/downloads/$name" && apt-get "${apt_options[@]}" source --download-only "$name" >/dev/null)
      rm -rf "$dir/$name.part"
      dpkg-source --no-check -x "$dir/downloads/$name"/*.dsc "$dir/$name.part" >/dev/null
      ;;
    *) echo "fetch.sh: unknown item $item" >&2; exit 2 ;;
  esac
  mv "$dir/$name.part" "$dir/$name"
  echo "fetched $item"
done
