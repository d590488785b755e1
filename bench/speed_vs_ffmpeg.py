#!/usr/bin/env python3
"""Decode speed and peak memory of the sample host against ffmpeg.

Makes its streams with ffmpeg into BUILD/speed-streams (kept between runs,
remade when their recipe changes), then times `BUILD/m4vdec INPUT` (decode
only, no output) and `ffmpeg -threads 1 -i INPUT -f null -` on each stream,
pair by pair in the same run: every repetition runs both programs back to
back, the one that goes first alternating. It prints the median wall time of
each, the ratio ours/ffmpeg, the user CPU time, the peak resident memory and
how closely our pictures match ffmpeg's (PSNR over the whole stream).

    bench/speed_vs_ffmpeg.sh build            # all streams, 5 repetitions
    bench/speed_vs_ffmpeg.py build --reps 9 --cpu 3 --streams 720p-p,cif-h263

Needs python3, ffmpeg and, for the memory column, /usr/bin/time (Debian
package `time`); without it the peak memory comes from the kernel's rusage
record of the timed runs, the same number.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

# The picture source: one still of the Mandelbrot set, twice the size of
# the largest stream, with flat areas and fine detail (about 7 Mbit/s at
# 720p and q 4), panned along a curve and scaled down, so that the
# motion is real, varies in speed and direction, and falls on sub-sample
# positions (a one-sample step of the crop is a half or a quarter sample
# after scaling).
STILL_W, STILL_H = 3840, 2160
STILL_FILTER = ("mandelbrot=size={w}x{h}:rate=25:start_scale=0.1:end_scale=0.1:"
                "start_x=-0.743643887037151:start_y=0.131825904205330").format(w=STILL_W, h=STILL_H)

# name, width, height, pictures, crop scale (crop = scale x picture), encoder
# arguments, file extension.
STREAMS = [
    ("720p-ipb", 1280, 720, 300, 2,
     ["-c:v", "mpeg4", "-bf", "2", "-g", "12", "-q:v", "4", "-f", "m4v"], ".m4v"),
    ("720p-p", 1280, 720, 300, 2,
     ["-c:v", "mpeg4", "-bf", "0", "-g", "12", "-q:v", "4", "-f", "m4v"], ".m4v"),
    ("1080p-qpel-4mv", 1920, 1080, 120, 1.5,
     ["-c:v", "mpeg4", "-flags", "+qpel+mv4", "-bf", "2", "-g", "12", "-q:v", "4", "-f", "m4v"], ".m4v"),
    ("cif-h263", 352, 288, 600, 4,
     ["-c:v", "h263", "-g", "12", "-q:v", "4", "-f", "h263"], ".263"),
]


def run_quiet(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (r.returncode, " ".join(cmd), r.stderr.decode(errors="replace")[-2000:]))
    return r


def make_streams(out_dir, wanted):
    os.makedirs(out_dir, exist_ok=True)
    still = os.path.join(out_dir, "still.png")
    still_stamp = still + ".recipe"

    def fresh(path, stamp, recipe):
        return os.path.exists(path) and os.path.exists(stamp) and open(stamp).read() == recipe

    if not fresh(still, still_stamp, STILL_FILTER):
        print("making the source still (%dx%d)..." % (STILL_W, STILL_H), flush=True)
        run_quiet(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                   "-i", STILL_FILTER, "-frames:v", "1", still])
        open(still_stamp, "w").write(STILL_FILTER)
    paths = {}
    for name, w, h, n, scale, enc, ext in STREAMS:
        if name not in wanted:
            continue
        cw, ch = int(w * scale) // 2 * 2, int(h * scale) // 2 * 2
        mx, my = (STILL_W - cw) // 2, (STILL_H - ch) // 2
        # A Lissajous path through the still: up to about 10 samples of the
        # picture from one picture to the next, never standing still for long.
        crop = ("crop={cw}:{ch}:x='{mx}+{mx}*sin(n*0.031)':y='{my}+{my}*sin(n*0.023+1)'"
                .format(cw=cw, ch=ch, mx=mx - 1, my=my - 1))
        vf = "%s,scale=%d:%d:flags=bicubic,format=yuv420p" % (crop, w, h)
        cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-loop", "1", "-framerate", "25",
               "-i", still, "-vf", vf, "-frames:v", str(n)] + enc
        path = os.path.join(out_dir, name + ext)
        # The recipe names the still without its folder, so that the same
        # streams reached by another path are not made again.
        recipe = STILL_FILTER + "\n" + " ".join(os.path.basename(c) if c == still else c for c in cmd)
        if not fresh(path, path + ".recipe", recipe):
            print("making %s (%dx%d, %d pictures)..." % (name, w, h, n), flush=True)
            # Made beside and renamed, so a run reading the stream at the
            # same time never sees half of it.
            part = path + ".part" + ext
            run_quiet(cmd + [part])
            os.replace(part, path)
            open(path + ".recipe", "w").write(recipe)
        paths[name] = path
    return paths


def timed(cmd, cpu):
    """Runs cmd; returns wall seconds, user CPU seconds, peak RSS in KiB, stderr."""
    pre = (lambda: os.sched_setaffinity(0, {cpu})) if cpu is not None else None
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=pre)
    err = p.stderr.read()
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (p.returncode, " ".join(cmd), err.decode(errors="replace")[-2000:]))
    return wall, ru.ru_utime, ru.ru_maxrss, err.decode(errors="replace")


def peak_rss_time_v(cmd, cpu):
    """Peak resident set size in KiB as /usr/bin/time -v reports it."""
    pre = (lambda: os.sched_setaffinity(0, {cpu})) if cpu is not None else None
    r = subprocess.run(["/usr/bin/time", "-v"] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       preexec_fn=pre)
    m = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    return int(m.group(1)) if m else None


def psnr_against_ffmpeg(host, path, w, h):
    """Our pictures (raw I420 on a pipe) against ffmpeg's decode of the same stream,
    picture by picture in output order (time stamps renumbered: the H.263
    stream runs at 30000/1001)."""
    ours = subprocess.Popen([host, "-o", "/dev/stdout", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    cmp = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-threads", "1",
                          "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "%dx%d" % (w, h), "-r", "25", "-i", "-",
                          "-i", path, "-lavfi", "[0:v]settb=1/25,setpts=N[a];[1:v]settb=1/25,setpts=N[b];[a][b]psnr", "-f", "null", "-"],
                         stdin=ours.stdout, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    ours.stdout.close()
    ours.wait()
    m = re.search(rb"PSNR y:\S+ u:\S+ v:\S+ average:(\S+) min:(\S+)", cmp.stderr)
    return (m.group(1).decode(), m.group(2).decode()) if m else ("?", "?")


def stream_arguments(doc, reps_of):
    """The arguments both scripts take: the build, the repetitions, the streams."""
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build", nargs="?", default="build", help="build folder holding m4vdec (default: build)")
    ap.add_argument("--reps", type=int, default=5, help="timed %s per stream (default 5)" % reps_of)
    ap.add_argument("--streams", default=",".join(s[0] for s in STREAMS),
                    help="comma-separated subset of: " + ", ".join(s[0] for s in STREAMS))
    ap.add_argument("--stream-dir", default=None,
                    help="where the streams are made and kept (default: BUILD/speed-streams)")
    return ap


def main():
    ap = stream_arguments(__doc__, "pairs")
    ap.add_argument("--cpu", type=int, default=None, help="pin both programs to this CPU")
    ap.add_argument("--no-check", action="store_true", help="skip the PSNR check against ffmpeg's pictures")
    ap.add_argument("--json", default=None, help="also write the results to this file")
    a = ap.parse_args()

    host = os.path.join(a.build, "m4vdec")
    if not os.access(host, os.X_OK):
        sys.exit("no %s: build it first (cmake --build %s)" % (host, a.build))
    if not shutil.which("ffmpeg"):
        sys.exit("ffmpeg is needed (apt-get install ffmpeg)")
    wanted = [s.strip() for s in a.streams.split(",") if s.strip()]
    unknown = [s for s in wanted if s not in {x[0] for x in STREAMS}]
    if unknown:
        sys.exit("unknown stream(s): " + ", ".join(unknown))
    have_time = os.access("/usr/bin/time", os.X_OK)
    paths = make_streams(a.stream_dir or os.path.join(a.build, "speed-streams"), wanted)

    rev = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "describe", "--always", "--dirty"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode().strip()
    print("m4vdec %s (tree %s at the run), %s, %d pairs per stream%s, load %.1f" % (
        host, rev or "?", subprocess.run(["ffmpeg", "-version"], stdout=subprocess.PIPE).stdout.decode().split("\n")[0],
        a.reps, (", pinned to CPU %d" % a.cpu) if a.cpu is not None else "", os.getloadavg()[0]), flush=True)

    # ffmpeg's fixed cost (loading and relocating its libraries), for the
    # decode-only estimate.
    startup = statistics.median(timed(["ffmpeg", "-hide_banner", "-version"], a.cpu)[0] for _ in range(max(3, a.reps)))
    print("ffmpeg start-up (ffmpeg -version): %.3f s" % startup, flush=True)

    results = []
    for name, w, h, n, _, _, _ in STREAMS:
        if name not in wanted:
            continue
        path = paths[name]
        ours_cmd = [host, path]
        ff_cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i", path,
                  "-f", "null", "-"]
        # One untimed run of each: the file in the page cache, the libraries loaded once.
        timed(ours_cmd, a.cpu)
        timed(ff_cmd, a.cpu)
        ours, ff, inner = [], [], []
        pictures = None
        for rep in range(a.reps):
            order = [(ours_cmd, ours), (ff_cmd, ff)]
            if rep % 2:
                order.reverse()
            for cmd, into in order:
                wall, user, rss, err = timed(cmd, a.cpu)
                into.append((wall, user, rss))
                if cmd is ours_cmd:
                    m = re.search(r"(\d+) pictures, ([\d.]+) seconds", err)
                    if m:
                        pictures = int(m.group(1))
                        inner.append(float(m.group(2)))
        med = lambda rows, k: statistics.median(r[k] for r in rows)
        if have_time:
            rss_ours, rss_ff = peak_rss_time_v(ours_cmd, a.cpu), peak_rss_time_v(ff_cmd, a.cpu)
        else:
            rss_ours, rss_ff = max(r[2] for r in ours), max(r[2] for r in ff)
        psnr = ("-", "-") if a.no_check else psnr_against_ffmpeg(host, path, w, h)
        r = dict(stream=name, size="%dx%d" % (w, h), pictures_made=n, pictures_ours=pictures,
                 bytes=os.path.getsize(path),
                 wall_ours=med(ours, 0), wall_ffmpeg=med(ff, 0), user_ours=med(ours, 1), user_ffmpeg=med(ff, 1),
                 decode_ours=statistics.median(inner) if inner else None,
                 spread_ours=max(x[0] for x in ours) - min(x[0] for x in ours),
                 spread_ffmpeg=max(x[0] for x in ff) - min(x[0] for x in ff),
                 rss_ours_kib=rss_ours, rss_ffmpeg_kib=rss_ff, psnr_avg=psnr[0], psnr_min=psnr[1])
        r["ratio_time"] = r["wall_ours"] / r["wall_ffmpeg"]
        r["ffmpeg_startup"] = startup
        r["ratio_decode"] = (r["decode_ours"] / (r["wall_ffmpeg"] - startup)
                             if r["decode_ours"] and r["wall_ffmpeg"] > startup else None)
        r["ratio_rss"] = (rss_ours / rss_ff) if rss_ours and rss_ff else None
        results.append(r)
        print("  %-15s done: %.3f s / %.3f s" % (name, r["wall_ours"], r["wall_ffmpeg"]), flush=True)
        if pictures != n:
            print("  warning: %s: we put out %s of its %d pictures; its times are not comparable" % (name, pictures, n))

    print()
    print("%-15s %9s %7s %7s %7s %8s %6s %6s %7s %7s %7s %7s %6s %12s" % (
        "stream", "size", "pics", "ours s", "ours in", "ffmpeg s", "ratio", "ratio~", "ours u", "ff u", "oursMB", "ffMB", "mem",
        "PSNR avg/min"))
    for r in results:
        print("%-15s %9s %7s %7.3f %7s %8.3f %6.2f %6s %7.3f %7.3f %7.1f %7.1f %6s %12s" % (
            r["stream"], r["size"], "%s/%d" % (r["pictures_ours"], r["pictures_made"]), r["wall_ours"],
            "%.3f" % r["decode_ours"] if r["decode_ours"] is not None else "?",
            r["wall_ffmpeg"], r["ratio_time"], "%.2f" % r["ratio_decode"] if r["ratio_decode"] else "?",
            r["user_ours"], r["user_ffmpeg"],
            (r["rss_ours_kib"] or 0) / 1024, (r["rss_ffmpeg_kib"] or 0) / 1024,
            "%.2f" % r["ratio_rss"] if r["ratio_rss"] else "?", "%s/%s" % (r["psnr_avg"], r["psnr_min"])))
    print("\nours s / ffmpeg s: median wall time of the whole process; ratio = ours/ffmpeg (goal <= 1.0);"
          "\nours in: the host's own count of its decode (file already read, no process start-up);"
          "\nratio~: ours in / (ffmpeg s - ffmpeg start-up), an estimate of the ratio of the decodes alone;"
          "\nours u / ff u: median user CPU seconds; MB: peak resident set (%s); mem = ours/ffmpeg;"
          "\nPSNR of our pictures against ffmpeg's (inf: identical)." % (
              "/usr/bin/time -v" if have_time else "rusage"))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(dict(revision=rev, reps=a.reps, cpu=a.cpu, results=results), f, indent=1)


if __name__ == "__main__":
    main()
