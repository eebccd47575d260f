# SPDX-License-Identifier: MIT
# Prints, of each test that did not pass in a ctest log, its heading, gtest's failures
# (each "file:line: Failure" and the lines after it) and the end of its output.
function flush(   i, from) {
  if (!bad) return
  print heading
  for (i = 1; i <= nfail && i <= 60; i++) print fail[i]
  from = n - 14; if (from < 1) from = 1
  if (nfail > 0) print "  ..."
  for (i = from; i <= n; i++) print "  " line[i]
}
/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / || /tests passed, [0-9]+ tests? failed/ {
  flush()
  bad = ($0 ~ /\*\*\*|Not Run/) && $0 !~ /tests passed/
  heading = $0; n = 0; nfail = 0; after = 0
  next
}
bad {
  line[++n] = $0
  if ($0 ~ /: Failure$/) after = 12
  if (after > 0) { fail[++nfail] = "  " $0; after-- }
}
END { flush() }
