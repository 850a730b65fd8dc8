#!/usr/bin/env bash
# demo: camera dewarp library: opens the dewarp block on a fake V4L2 sub-device, installs a lens correction map and dewarps one frame, compared with OpenCV
# The fake sub-device (libv4l2fake.so) is preloaded under the real
# open/ioctl calls; V4L2FAKE_NODES lists its nodes as "number:driver:bus".
set -euo pipefail
build="$1"
export LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
V4L2FAKE_NODES="1:other_subdev:0,3:tlm_dewarp730:0" ISP_LOG_LEVEL=1 \
  LD_PRELOAD="$build/lib/libv4l2fake.so" "$build/bin/dewarp_demo"
