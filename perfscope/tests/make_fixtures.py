#!/usr/bin/env python3
"""Makes a fixture tree for the Dude GPU stand-in (libdudefake.so).

    make_fixtures.py ROOT [--legacy] [--driver r52p0] [--read-count N]
                     [--no-pmu] [--qx] [--no-device] [--damage FILE:KIND]...

ROOT receives the files the monitor reads, laid out as on a device (see
platform/dudefake/include/dudefake_testctl.h). The default GPU speaks the
current driver interface and is a Dude-R715 with 8 cores. --damage spoils
one file below ROOT/dude after it is written: KIND is missing, empty,
truncated (its first half) or garbage (bytes of no meaning, same length)."""
import argparse
import os
import struct


def write(root, rel, data):
    path = os.path.join(root, rel.lstrip('/'))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = 'wb' if isinstance(data, bytes) else 'w'
    with open(path, mode) as f:
        f.write(data)


def prop(pid, value, size):
    code = {1: 0, 2: 1, 4: 2, 8: 3}[size]
    fmt = {1: '<B', 2: '<H', 4: '<I', 8: '<Q'}[size]
    return struct.pack('<I', (pid << 2) | code) + struct.pack(fmt, value)


def property_blob(product=0xb002, core_mask=0xff, p30=0, groups=1):
    return b''.join([
        prop(1, product, 4), prop(2, 1, 1), prop(3, 0, 1), prop(4, 1, 1),
        prop(12, 1 << 30, 8), prop(14, 19, 1), prop(15, 2, 1), prop(29, 7 << 24, 4),
        prop(30, p30, 4), prop(59, 0, 4), prop(62, groups, 1), prop(64, core_mask, 8),
    ])


def legacy_record(product=0x7212, core_mask=0xf, groups=1):
    rec = bytearray(536)
    struct.pack_into('<I', rec, 0, 526)
    struct.pack_into('<I', rec, 8, product)
    rec[57] = 16
    rec[58] = 1
    rec[139] = 6
    struct.pack_into('<I', rec, 268, groups)
    struct.pack_into('<Q', rec, 280, core_mask)
    return bytes(rec)


def damage(path, kind):
    with open(path, 'rb') as f:
        data = f.read()
    if kind == 'missing':
        os.remove(path)
        return
    data = {'empty': b'', 'truncated': data[:len(data) // 2],
            'garbage': bytes((0xa5 + 37 * i) & 0xff for i in range(len(data)))}[kind]
    with open(path, 'wb') as f:
        f.write(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('root')
    ap.add_argument('--legacy', action='store_true')
    ap.add_argument('--driver', default='r52p0')
    ap.add_argument('--read-count', type=int, default=3000000)
    ap.add_argument('--write-count', type=int, default=1048576)
    ap.add_argument('--no-pmu', action='store_true')
    ap.add_argument('--qx', action='store_true', help='debug root at /debug/qx')
    ap.add_argument('--no-device', action='store_true', help='no /dev/dude0')
    ap.add_argument('--damage', action='append', default=[], metavar='FILE:KIND')
    args = ap.parse_args()
    r = args.root
    if not args.no_device:
        write(r, 'dev/dude0', b'')
    if args.legacy:
        write(r, 'dude/legacy_version', '10 2\n')
        write(r, 'dude/legacy_props.bin', legacy_record())
    else:
        write(r, 'dude/version', '11 0\n')
        write(r, 'dude/props.bin', property_blob())
    dbg = '/debug/qx' if args.qx else '/sys/kernel/debug'
    write(r, dbg + '/dude0/gpu_memory',
          'dude0  2048\n  kctx-0x0001         100\n  kctx-0x0002         50\n')
    write(r, dbg + '/dude0/active_groups', 'Active CSG groups: 2 | firmware at '[:35].ljust(35) +
          '1.7.0) rest\n')
    write(r, dbg + '/dude0/dvfs_utilization',
          'busy_time 1000 idle_time 3000 protm_time 100\n'
          'frag_time 500 nonfrag_time 250 tiler_time 125\n'
          'mcu_time 10 idvs_time 20 ceu_time 30 lsu_time 40\n'
          'l2_ext_rd 1 l2_ext_wr 2 frag_starve 3\n')
    write(r, '/sys/kernel/debug/clk/gpu/clk_rate', '800000000\n')
    # Context directories always live below /sys/kernel/debug/dude0/ctx.
    os.makedirs(os.path.join(r, 'sys/kernel/debug/dude0/ctx/defaults'), exist_ok=True)
    if args.driver.startswith('r') and int(args.driver[1:args.driver.index('p')]) <= 51:
        profile = ('render\n'
                   'Channel: Default Heap (Total memory: 8192)\n'
                   'Channel: Texture (Total memory: 4096)\n'
                   'Total allocated GPU memory: 16384\n')
    else:
        profile = ('ctx 1234_5 (render)\n'
                   'Explicitly Committed GPU Memory:\n'
                   '  Allocated VA: 8192\n  Uncommitted: 1024\n  Committed: 7168\n'
                   'Implicitly Committed GPU Memory:\n  Allocated VA: 4096\n'
                   'Imported GPU Memory:\n  Allocated VA: 2048\n')
    write(r, '/sys/kernel/debug/dude0/ctx/1234_5/mem_profile', profile)
    if args.qx:
        write(r, '/debug/qx/dude0/ctx/1234_5/mem_profile', profile)
    write(r, '/proc/1234/cmdline', b'/usr/bin/render\0--fast\0')
    write(r, '/sys/module/dude_kcore/version', args.driver + '-dev\n')
    if not args.no_pmu:
        pmu = '/sys/bus/event_source/devices/kora9_ddr0'
        write(r, pmu + '/type', '12\n')
        write(r, pmu + '/events/eddrtq_pm_rd_beat_filt0', 'event=0x12\n')
        write(r, pmu + '/events/eddrtq_pm_wr_beat_filt', 'event=0x13\n')
        write(r, 'perf/0x512', '%d\n' % args.read_count)
        write(r, 'perf/0x213', '%d\n' % args.write_count)
    for spec in args.damage:
        damage(os.path.join(r, 'dude', spec.split(':')[0]), spec.split(':')[1])


if __name__ == '__main__':
    main()
