#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The full-duplex exchange's verdict: the board's program passed, and each end got all
# the other sent: the host's peer says "ok got G sent S", the board "sent G bytes;
# received S bytes".
#   board/duplex-result.sh RESULTS_DIR PEER_RESULT_FILE
here=$(cd "$(dirname "$0")" && pwd)
"$here/result.sh" "$1" full_duplex || exit 1
peer=$(cat "$2" 2>/dev/null)
echo "host peer: ${peer:-no verdict}"
line=$(grep -m1 '^board_duplex: sent' "$1/full_duplex.log")
sent=$(sed -n 's/^board_duplex: sent \([0-9]*\) bytes.*/\1/p' <<<"$line")
received=$(sed -n 's/.*received \([0-9]*\) bytes.*/\1/p' <<<"$line")
if [ -n "$sent" ] && [ "$peer" = "ok got $sent sent $received" ]; then
  exit 0
fi
echo "the two ends disagree: the board sent ${sent:-?} and received ${received:-?}" >&2
exit 1
