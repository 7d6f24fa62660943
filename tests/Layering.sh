#!/usr/bin/env bash
# The layers as the build enforces them: with the include paths that the dialog's library compiles
# with, the harness's own headers compile and the toolkit's, the framework's toolkit side and the
# simulator's do not. Usage: Layering.sh CXX INCLUDE_DIR...
set -u
cxx=$1
shift
flags=()
for dir in "$@"; do flags+=("-I$dir"); done
failed=0
probe() { # expected include
  printf '#include %s\n' "$2" | "$cxx" -std=c++20 -fsyntax-only "${flags[@]}" -x c++ - 2>/dev/null
  compiled=$?
  if [ "$1" = compiles ] && [ $compiled -ne 0 ]; then
    echo "FAIL: $2 should compile in the harness's folders, and does not"; failed=1
  elif [ "$1" = refused ] && [ $compiled -eq 0 ]; then
    echo "FAIL: $2 compiles in the harness's folders"; failed=1
  else
    echo "ok: $2 $1"
  fi
}
probe compiles '"framework/Afx.h"'
probe compiles '"framework/Format.h"'
probe compiles '"capture/Export.h"'
probe compiles '"instrument/InstrumentLibrary.h"'
probe refused '<QString>'
probe refused '<QtWidgets/QWidget>'
probe refused '"framework/QtBridge.h"'
probe refused '"framework/WndState.h"'
probe refused '"simulator/Settings.h"'
probe refused '"tools/PlotData.h"'
exit $failed
