/* Test control of the Dude GPU stand-in (libdudefake.so, preloaded into the
 * monitor). Everything is driven by a fixture tree named by the environment
 * variable DUDEFAKE_ROOT; the stand-in reads it at every call, so tests may
 * rewrite fixtures while the program runs.
 *
 * Paths redirected into the tree (ROOT + the original path):
 *   /dev/dude0, /debug/qx..., /sys/kernel/debug..., /sys/module/dude_kcore...,
 *   /sys/bus/event_source/devices..., /proc/<pid>/cmdline
 * /dev/dude0 is reported as a character device unless ROOT/dude/not_chardev
 * exists.
 *
 * Driver requests on /dev/dude0, answered from ROOT/dude/:
 *   legacy_version   "major minor" for 0xc0108000 (absent: 0 0)
 *   version          "major minor" for 0xc0048000 (absent: 0 0)
 *   version2         "major minor" for 0xc0048034 (absent: 0 0)
 *   flags_errno      an errno value with which both set-flags requests fail
 *   props.bin        the property blob of 0x40108003 (absent: the request
 *                    fails with ENOTTY); props_size overrides the size answer
 *   legacy_props.bin the 536-byte record of 0xc218820e (absent: ENOTTY)
 * Every request is appended to ROOT/ioctl.log as "dude 0x<request>".
 *
 * mount() never mounts: it appends "mount <source> <target> <type>" to
 * ROOT/mount.log and succeeds, or fails with EPERM when ROOT/mount_fails
 * exists.
 *
 * perf_event_open (through syscall()) appends "open type=<t> config=0x<c>
 * size=<s> read_format=<r> disabled=<d> pid=<p> cpu=<c>" to ROOT/perf.log and
 * fails with ENOENT when ROOT/perf_fail exists. A read of 24 bytes from the
 * descriptor gives (count, enabled, running) where count is the decimal
 * number in ROOT/perf/0x<config> (0 when absent). Its ioctls are appended
 * as "ioctl 0x<request>". */
#ifndef DUDEFAKE_TESTCTL_H
#define DUDEFAKE_TESTCTL_H

#define DUDEFAKE_ROOT_ENV "DUDEFAKE_ROOT"

#endif
