#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One program's result from a board run: prints its output and exits with its status.
#   board/result.sh RESULTS_DIR NAME
dir=$1 name=$2
if [ ! -f "$dir/$name.status" ]; then
  echo "no result for $name: the board did not run it to its end (see the console log)" >&2
  [ -f "$dir/$name.log" ] && tail -n 60 "$dir/$name.log"
  exit 1
fi
cat "$dir/$name.log"
exit "$(cat "$dir/$name.status")"
