#!/usr/bin/env bash
# The driver and every library of this build that it loads define no symbol
# of "unique" binding: the dynamic loader never unloads a library that does,
# so it would stay behind, with its state, each time the Vulkan loader
# unloads the driver. Nor do they reach thread-local data through
# __tls_get_addr: the sanitizer runtimes keep a record of each block it hands
# out and scan it at exit, after the unload has freed it.
# Usage: unloadable_libraries.sh <libicdcore.so> <build folder>
set -u
driver=$1
build=$(cd "$2" && pwd)
command -v readelf > /dev/null || { echo "readelf (binutils) is not installed"; exit 1; }
[ -f "$driver" ] || { echo "no driver at $driver"; exit 1; }
libs=("$driver")
while read -r path; do
  libs+=("$path")
done < <(ldd "$driver" | awk -v b="$build/" 'index($3, b) == 1 { print $3 }')
if [ "${#libs[@]}" -lt 2 ]; then
  echo "ldd lists none of this build's libraries under $build for $driver"
  exit 1
fi
status=0
for lib in "${libs[@]}"; do
  syms=$(readelf -W --dyn-syms "$lib")
  unique=$(awk '$5 == "UNIQUE"' <<<"$syms" | c++filt)
  dynamic_tls=$(awk '$7 == "UND" && $8 ~ /^__tls_get_addr(@|$)/' <<<"$syms")
  if [ -n "$unique" ]; then
    echo "$lib defines symbols of unique binding (build it with tlm_unloadable):"
    echo "$unique"
    status=1
  fi
  if [ -n "$dynamic_tls" ]; then
    echo "$lib reaches thread-local data through __tls_get_addr (build it with tlm_unloadable)"
    status=1
  fi
  [ -n "$unique$dynamic_tls" ] || echo "$lib: none"
done
exit $status
