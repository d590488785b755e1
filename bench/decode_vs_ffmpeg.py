#!/usr/bin/env python3
"""Decode time and peak memory of the sample host against ffmpeg, each
measured inside its own process: `m4vdec --bench` (the file read first, then
the CPU time from the first feed to the flush) against `ffmpeg -benchmark
-threads 1` (the CPU time of its transcoding loop, after its start-up and
the probing of the input). With --fourcc CODE both convert every picture:
ours into CODE through the library's converter, ffmpeg into the matching
pixel format through its scaler; our decode alone is then timed in the same
rounds too, so that the conversion's share can be told apart.

    bench/decode_vs_ffmpeg.py build                       # the four speed streams, 5 rounds
    bench/decode_vs_ffmpeg.py build --reps 9 --cpu 7      # both pinned to one CPU
    bench/decode_vs_ffmpeg.py build --fourcc BGRA         # decode and convert, end to end
    bench/decode_vs_ffmpeg.py build --fourcc YUY2 --cpu 7 # the same without bands

The streams are those of speed_vs_ffmpeg.py (made into BUILD/speed-streams
when missing). Each round runs every command once, the order turning round
by round; the ratios are the medians of the rounds' own ratios. Needs
python3 and ffmpeg.
"""
import os
import re
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from speed_vs_ffmpeg import STREAMS, make_streams, stream_arguments  # noqa: E402

# Our FourCC and the pixel format ffmpeg converts into for it.
FFMPEG_FORMATS = {"BGRA": "bgra", "YUY2": "yuyv422", "I420": "yuv420p", "UYVY": "uyvy422", "YV12": "yuv420p",
                  "BGR3": "bgr24", "ARGB": "argb", "R565": "rgb565le"}

OURS_RE = re.compile(r"bench: (\d+) pictures, utime=([\d.]+)s stime=([\d.]+)s rtime=([\d.]+)s maxrss=(\d+)kB"
                     r"(?: convert=([\d.]+)us)?")
FF_TIME_RE = re.compile(r"bench: utime=([\d.]+)s stime=([\d.]+)s rtime=([\d.]+)s")
FF_RSS_RE = re.compile(r"bench: maxrss=(\d+)kB")
FF_FRAMES_RE = re.compile(r"frame=\s*(\d+)")


def run(cmd, cpus):
    pre = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=pre)
    err = r.stderr.decode(errors="replace")
    if r.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (r.returncode, " ".join(cmd), err[-2000:]))
    return err


def ours(cmd, cpus):
    """(pictures, user s, user+system s, wall s, peak KiB, median conversion us or None) of one --bench run."""
    m = OURS_RE.search(run(cmd, cpus))
    if not m:
        sys.exit("no bench line from: " + " ".join(cmd))
    u, s = float(m.group(2)), float(m.group(3))
    conv = float(m.group(6)) if m.group(6) else None
    return int(m.group(1)), u, u + s, float(m.group(4)), int(m.group(5)), conv


def ffmpeg(cmd, cpus):
    err = run(cmd, cpus)
    t, rss, frames = FF_TIME_RE.search(err), FF_RSS_RE.search(err), FF_FRAMES_RE.findall(err)
    if not t or not rss:
        sys.exit("no bench lines from: " + " ".join(cmd))
    u, s = float(t.group(1)), float(t.group(2))
    return int(frames[-1]) if frames else None, u, u + s, float(t.group(3)), int(rss.group(1))


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus.update(range(int(lo), int(hi or lo) + 1))
    return cpus


def main():
    ap = stream_arguments(__doc__, "rounds")
    ap.add_argument("--cpu", default=None, help="pin every run to these CPUs (7, or 4-7,9)")
    ap.add_argument("--fourcc", default=None, help="convert into this code too: " + ", ".join(FFMPEG_FORMATS))
    ap.add_argument("--host", default=None, help="another build of the host to time beside BUILD's (before/after)")
    a = ap.parse_args()

    host = os.path.join(a.build, "m4vdec")
    if not os.access(host, os.X_OK):
        sys.exit("no %s: build it first (cmake --build %s)" % (host, a.build))
    if a.fourcc and a.fourcc not in FFMPEG_FORMATS:
        sys.exit("--fourcc takes one of: " + ", ".join(FFMPEG_FORMATS))
    wanted = [s.strip() for s in a.streams.split(",") if s.strip()]
    if any(w not in {s[0] for s in STREAMS} for w in wanted):
        sys.exit("unknown stream in " + a.streams)
    cpus = parse_cpus(a.cpu) if a.cpu else None
    paths = make_streams(a.stream_dir or os.path.join(a.build, "speed-streams"), wanted)
    rev = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "describe", "--always", "--dirty"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode().strip()
    print("m4vdec %s (tree %s), %s, %d rounds%s%s, load %.1f" % (
        host, rev or "?", subprocess.run(["ffmpeg", "-version"], stdout=subprocess.PIPE).stdout.decode().split("\n")[0],
        a.reps, ", CPUs " + a.cpu if a.cpu else ", not pinned",
        ", converting into " + a.fourcc if a.fourcc else ", decode only", os.getloadavg()[0]), flush=True)

    rows = []
    for name, w, h, n, _, _, _ in STREAMS:
        if name not in wanted:
            continue
        path = paths[name]
        conv = ["--fourcc", a.fourcc] if a.fourcc else []
        ff_conv = ["-pix_fmt", FFMPEG_FORMATS[a.fourcc]] if a.fourcc else []
        runs = {"ours": (ours, [host, "--bench"] + conv + [path]),
                "ff": (ffmpeg, ["ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-benchmark", "-threads", "1",
                                "-i", path] + ff_conv + ["-f", "null", "-"])}
        if a.fourcc:
            runs["dec"] = (ours, [host, "--bench", path])
        if a.host:
            runs["other"] = (ours, [a.host, "--bench"] + conv + [path])
        for fn, cmd in runs.values():  # untimed: the file in the page cache
            fn(cmd, cpus)
        got = {k: [] for k in runs}
        keys = list(runs)
        for rep in range(a.reps):
            order = keys[rep % len(keys):] + keys[:rep % len(keys)]
            for k in order:
                fn, cmd = runs[k]
                got[k].append(fn(cmd, cpus))
        med = lambda k, i: statistics.median(r[i] for r in got[k])
        ratio = lambda k, i, b="ff": statistics.median(x[i] / y[i] for x, y in zip(got[k], got[b]) if y[i] > 0)
        row = dict(stream=name, pics="%s/%d" % (got["ours"][0][0], n), ours_u=med("ours", 1), ff_u=med("ff", 1),
                   ratio_u=ratio("ours", 1), ratio_cpu=ratio("ours", 2), ours_rt=med("ours", 3), ff_rt=med("ff", 3),
                   ratio_rt=ratio("ours", 3), ours_mb=med("ours", 4) / 1024, ff_mb=med("ff", 4) / 1024,
                   mem=ratio("ours", 4))
        if a.fourcc:
            row["dec_u"], row["dec_rt"] = med("dec", 1), med("dec", 3)
            convs = [r[5] for r in got["ours"] if r[5] is not None]
            row["conv_pic"] = statistics.median(convs) if convs else float("nan")
        if a.host:
            row["other_u"], row["vs_other"] = med("other", 1), ratio("ours", 1, "other")
        rows.append(row)
        if got["ours"][0][0] != n or got["ff"][0][0] not in (None, n):
            print("  warning: %s: %s of %d pictures from us, %s from ffmpeg" % (name, got["ours"][0][0], n,
                                                                               got["ff"][0][0]))
        print("  %-15s done" % name, flush=True)

    head = "%-15s %8s %7s %7s %6s %6s %7s %7s %6s %7s %7s %5s" % (
        "stream", "pics", "ours u", "ff u", "ratio", "cpu", "ours rt", "ff rt", "rt", "oursMB", "ffMB", "mem")
    if a.fourcc:
        head += " %7s %7s %7s %7s" % ("dec u", "conv u", "dec rt", "conv us")
    if a.host:
        head += " %7s %6s" % ("other u", "/other")
    print("\n" + head)
    for r in rows:
        line = "%-15s %8s %7.3f %7.3f %6.2f %6.2f %7.3f %7.3f %6.2f %7.1f %7.1f %5.2f" % (
            r["stream"], r["pics"], r["ours_u"], r["ff_u"], r["ratio_u"], r["ratio_cpu"], r["ours_rt"], r["ff_rt"],
            r["ratio_rt"], r["ours_mb"], r["ff_mb"], r["mem"])
        if a.fourcc:
            line += " %7.3f %7.3f %7.3f %7.1f" % (r["dec_u"], r["ours_u"] - r["dec_u"], r["dec_rt"], r["conv_pic"])
        if a.host:
            line += " %7.3f %6.2f" % (r["other_u"], r["vs_other"])
        print(line)
    print("\nours u / ff u: median user CPU seconds of the decode%s (ours: first feed to flush; ffmpeg: -benchmark);"
          "\nratio: ours/ffmpeg user time, cpu: the same of user+system time, rt: of wall time (medians of the"
          "\nrounds' ratios); MB: peak resident set of the whole process (ours holds the input file), mem = ours/ffmpeg."
          % (" and conversion" if a.fourcc else ""))
    if a.fourcc:
        print("dec u / dec rt: our decode alone in the same rounds; conv u = ours u - dec u; conv us: the median"
              "\nwall time of one picture's conversion, as the host times each delivery (median of the rounds).")
    if a.host:
        print("other u: the other host's user time, /other: ours over it, round by round.")


if __name__ == "__main__":
    main()
