#!/bin/sh
# Builds the German locale that the locale tests run under, once for the test run, into the
# folder given. Where localedef cannot build it here, those tests skip and say why.
set -u
dir=$1
rm -rf "$dir/de_DE.UTF-8"
mkdir -p "$dir"
# localedef warns (and exits 1) about some of the source's entries yet writes the locale whole.
localedef -i de_DE -f UTF-8 "$dir/de_DE.UTF-8" >/dev/null 2>&1
if [ -e "$dir/de_DE.UTF-8/LC_NUMERIC" ]; then
  echo "built de_DE.UTF-8 in $dir"
else
  echo "localedef cannot build de_DE here; the locale tests skip" >&2
fi
