#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The full-duplex exchange's verdict: the board's program passed, the host's peer got the
# board's bytes ("ok N sent S"), and the board received exactly the S bytes the peer sent.
#   board/duplex-result.sh RESULTS_DIR PEER_RESULT_FILE
here=$(cd "$(dirname "$0")" && pwd)
"$here/result.sh" "$1" full_duplex || exit 1
peer=$(cat "$2" 2>/dev/null)
echo "host peer: ${peer:-no verdict}"
received=$(sed -n 's/.*received \([0-9]*\) bytes.*/\1/p' "$1/full_duplex.log")
case $peer in
  "ok "*" sent $received") exit 0 ;;
  *) echo "the board received ${received:-nothing} of what the peer sent" >&2; exit 1 ;;
esac
