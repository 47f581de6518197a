#!/usr/bin/env python3
"""Compressed sizes and costs of configuration images: ours (modes 4 and 5) against zlib -9,
zopfli, xz -9 and zstd -19 --long, one row per input, with the processor time each took.

    tools/compress-table.py CLI FILE...

Our modes run through `tavrik32-cli deflate` and come back through `tavrik32-cli inflate`; a
round trip that does not give the input back fails the run. Processor time is that of the
child (user + system; mode 5 runs two threads, so its time is the sum of both), less that of
mode 0 (storing: the program's start and the file's reading and writing), so that ours and
zlib's in-process figure compare the compression alone; wall time is shown beside it with the
load average, since the machine may be shared. Sizes of zlib and
zopfli are raw deflate streams (no header); ours are whole containers.
"""
import os
import resource
import subprocess
import sys
import tempfile
import time
import zlib


def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run(cmd, out_path=None):
    c0, w0 = child_cpu(), time.monotonic()
    if out_path:
        with open(out_path, "wb") as f:
            subprocess.run(cmd, check=True, stdout=f)
    else:
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return child_cpu() - c0, time.monotonic() - w0


def zlib9(data):
    c0, w0 = time.process_time(), time.monotonic()
    co = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    out = co.compress(data) + co.flush()
    return len(out), time.process_time() - c0, time.monotonic() - w0


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    cli, files = sys.argv[1], sys.argv[2:]
    have = {t: subprocess.run(["which", t], capture_output=True).returncode == 0 for t in ("zopfli", "xz", "zstd")}
    cols = ["mode4", "mode5", "zlib-9", "zopfli", "xz-9", "zstd-19"]
    total = {c: 0 for c in cols}
    cpu = {c: 0.0 for c in cols}
    wall = {c: 0.0 for c in cols}
    print(f"load average at start: {open('/proc/loadavg').read().split()[:3]}, {os.cpu_count()} processors")
    print(f"{'input':<16}{'bytes':>9}" + "".join(f"{c:>10}" for c in cols) + f"{'5/zopfli':>10}{'5 speed/zlib':>14}")
    with tempfile.TemporaryDirectory() as tmp:
        for path in files:
            data = open(path, "rb").read()
            row = {}
            t = {}
            packed, back = os.path.join(tmp, "p"), os.path.join(tmp, "b")
            start = min((run([cli, "deflate", "--mode", "0", path, packed]) for _ in range(3)), key=lambda x: x[0])
            for mode in (4, 5):
                c, w = run([cli, "deflate", "--mode", str(mode), path, packed])
                t[f"mode{mode}"] = (max(c - start[0], 1e-6), w)
                row[f"mode{mode}"] = os.path.getsize(packed)
                subprocess.run([cli, "inflate", packed, back], check=True, stdout=subprocess.DEVNULL)
                if open(back, "rb").read() != data:
                    print(f"compress-table: mode {mode} round trip of {path} differs", file=sys.stderr)
                    return 1
            n, c, w = zlib9(data)
            row["zlib-9"], t["zlib-9"] = n, (c, w)
            out = os.path.join(tmp, "o")
            if have["zopfli"]:
                t["zopfli"] = run(["zopfli", "--deflate", "-c", path], out)
                row["zopfli"] = os.path.getsize(out)
            if have["xz"]:
                t["xz-9"] = run(["xz", "-9", "-c", path], out)
                row["xz-9"] = os.path.getsize(out)
            if have["zstd"]:
                t["zstd-19"] = run(["zstd", "-19", "--long", "-q", "-c", path], out)
                row["zstd-19"] = os.path.getsize(out)
            for c in cols:
                if c in row:
                    total[c] += row[c]
                    cpu[c] += t[c][0]
                    wall[c] += t[c][1]
            vs = f"{row['mode5'] / row['zopfli']:.3f}" if "zopfli" in row else "-"
            speed = t["zlib-9"][0] / t["mode5"][0] if t["mode5"][0] > 0 else 0
            print(f"{os.path.basename(path):<16}{len(data):>9}" + "".join(f"{row.get(c, '-'):>10}" for c in cols) +
                  f"{vs:>10}{speed:>14.2f}")
    vs = f"{total['mode5'] / total['zopfli']:.3f}" if total["zopfli"] else "-"
    print(f"{'total':<16}{'':>9}" + "".join(f"{total[c]:>10}" for c in cols) + f"{vs:>10}" +
          f"{(cpu['zlib-9'] / cpu['mode5'] if cpu['mode5'] else 0):>14.2f}")
    print("processor time, s: " + ", ".join(f"{c} {cpu[c]:.2f}" for c in cols))
    print("wall time, s:      " + ", ".join(f"{c} {wall[c]:.2f}" for c in cols))
    print("5 speed/zlib: zlib -9's processor time over mode 5's (both threads counted)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
