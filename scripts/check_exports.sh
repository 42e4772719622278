#!/usr/bin/env bash
# Checks that a built plug-in exports DataMatrix2D_Decoder and nothing else.
# Usage: check_exports.sh LIBRARY   (an ELF shared object or a PE DLL)
set -euo pipefail
lib=$1
case "$lib" in
  *.dll)
    objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
    # The export table lists one "[ordinal] name" line per exported function.
    exports=$("$objdump" -p "$lib" | awk '/Ordinal\/Name Pointer\] Table/{t=1;next} t && /\[/{print $NF} t && NF==0{t=0}')
    ;;
  *)
    exports=$(nm -D --defined-only "$lib" | awk '{print $3}')
    ;;
esac
if [ "$exports" != "DataMatrix2D_Decoder" ]; then
  echo "check_exports: $lib exports [$(echo $exports)], expected only DataMatrix2D_Decoder" >&2
  exit 1
fi
echo "check_exports: $lib exports only DataMatrix2D_Decoder"
