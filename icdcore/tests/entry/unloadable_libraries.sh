#!/usr/bin/env bash
# The driver and every library of this build that it loads define no symbol
# of "unique" binding: the dynamic loader never unloads a library that does,
# so it would stay behind, with its state, each time the Vulkan loader
# unloads the driver.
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
  unique=$(readelf -W --dyn-syms "$lib" | awk '$5 == "UNIQUE"' | c++filt)
  if [ -n "$unique" ]; then
    echo "$lib defines symbols of unique binding (build it with tlm_unloadable):"
    echo "$unique"
    status=1
  else
    echo "$lib: none"
  fi
done
exit $status
