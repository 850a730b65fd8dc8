#!/usr/bin/env bash
# Camera dewarp library: a host program opens the dewarp block (a fake V4L2
# sub-device preloaded under the real open/ioctl calls), installs a lens
# correction map and dewarps one frame through the frame and interrupt loops.
set -uo pipefail
build="$1"
export LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
V4L2FAKE_NODES="1:other_subdev:0,3:tlm_dewarp730:0" ISP_LOG_LEVEL=1 \
  LD_PRELOAD="$build/lib/libv4l2fake.so" "$build/bin/dewarp_demo" || true
