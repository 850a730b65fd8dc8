#!/usr/bin/env bash
# demo: hardware composer: loaded as the composer service does, shows the displays, counts 100 ms of software vsync and composes three layers on the simulated 2D engine into build/composed.ppm
# The module's Android log goes to standard error (TLM_LOG_STDERR=1) and is
# shown; EGL finds the stand-in vendor library through this build's manifest.
set -euo pipefail
build="$1"
export __EGL_VENDOR_LIBRARY_FILENAMES="$build/share/glvnd/egl_vendor.d/90_tlm.json"
TLM_LOG_STDERR=1 "$build/bin/composer_demo" "$build/composed.ppm"
