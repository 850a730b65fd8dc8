#!/usr/bin/env bash
# Hardware composer: a host loads the module as the composer service does,
# shows the displays, counts 100 ms of software vsync and composes one frame
# of three layers on the simulated GPU's 2D engine; the posted frame is
# written as an image.
set -uo pipefail
build="$1"
export __EGL_VENDOR_LIBRARY_FILENAMES="$build/share/glvnd/egl_vendor.d/90_tlm.json"
TLM_LOG_STDERR=1 "$build/bin/composer_demo" "$build/composed.ppm" 2>&1 | grep -v '^D/'
