#!/usr/bin/env python3
"""End-to-end planar, 16-bit and v210 conversion by the sample host.

Streams of sizes that take each kernel set (ffmpeg's testsrc2 encoded with
its mpeg4 encoder, cached in the work folder) are decoded as the decoder's
own planes (`-o view.yuv`) and converted (`--fourcc CODE -o out`):
I420 must equal the view, YV12 the view with its chroma planes exchanged,
I422/YV16 the view with every chroma row doubled; P010/P016 ffmpeg's
conversion of the view (high bytes: ffmpeg fills the low byte of an
8-bit sample), P210/P216 ffmpeg's conversion of the doubled view; Y210 and
v210 read back by ffmpeg as the doubled view at 10 bits. A .y4m file of
I420/YV12 and I422/YV16 is read by ffprobe as yuv420p/yuv422p and holds
the planes Y, U, V. The corpus's interlaced stream converted to I420 with
`--deinterlace blend` equals ffmpeg's two-row convolution of its view in
every row but row 0 of each plane (ffmpeg mirrors row 0's missing
neighbour). Exits 77 (skipped) without ffmpeg.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys

SIZES = [(176, 144), (168, 144), (352, 288), (720, 576), (720, 486), (1920, 1080)]
# Each output sample the rounded mean of itself and the sample above.
BLEND = "convolution=" + ":".join("%dm='0 1 0 0 1 0 0 0 0':%drdiv=0.5" % (p, p) for p in range(3))


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, **kw)


def ffmpeg(*args):
    r = run("ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args)
    if r.returncode != 0:
        raise RuntimeError("ffmpeg %s: %s" % (" ".join(args), r.stderr.decode().strip()))


def planes(view, w, h):
    """The frames of a raw 4:2:0 file as (Y, U, V) byte strings."""
    cw, ch = (w + 1) // 2, (h + 1) // 2
    frame = w * h + 2 * cw * ch
    for f in range(len(view) // frame):
        b = f * frame
        yield view[b:b + w * h], view[b + w * h:b + w * h + cw * ch], view[b + w * h + cw * ch:b + frame]


def doubled(chroma, w, h):
    cw = (w + 1) // 2
    return b"".join(chroma[(r // 2) * cw:(r // 2 + 1) * cw] for r in range(h))


def to10(samples):
    """8-bit samples as little-endian 10-bit words (x << 2)."""
    return struct.pack("<%dH" % len(samples), *(x << 2 for x in samples))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--streams", help="the corpus folder (its interlaced stream is blended)")
    a = ap.parse_args()
    if not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
        print("ffmpeg not installed: skipped")
        return 77
    os.makedirs(a.work, exist_ok=True)
    failed = []

    def check(name, ours, want):
        if ours == want:
            print("ok   " + name)
            return
        at = next((i for i in range(min(len(ours), len(want))) if ours[i] != want[i]), min(len(ours), len(want)))
        print("FAIL %s: %d bytes, %d expected, first difference at %d" % (name, len(ours), len(want), at))
        failed.append(name)

    def convert(stream, code, out):
        r = run(a.host, stream, "--fourcc", code, "-o", out)
        if r.returncode != 0:
            raise RuntimeError("%s %s: exit %d %s" % (stream, code, r.returncode, r.stderr.decode().strip()))
        with open(out, "rb") as f:
            data = f.read()
        os.remove(out)
        return data

    for w, h in SIZES:
        stream = os.path.join(a.work, "testsrc2_%dx%d.m4v" % (w, h))
        if not os.path.exists(stream):
            ffmpeg("-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=25" % (w, h), "-frames:v", "10", "-c:v", "mpeg4",
                   "-f", "m4v", stream + ".tmp")
            os.replace(stream + ".tmp", stream)
        size = "%dx%d" % (w, h)
        tmp = lambda name: os.path.join(a.work, "%s_%s" % (size, name))
        if run(a.host, stream, "-o", tmp("view.yuv")).returncode != 0:
            failed.append(size + " view")
            continue
        with open(tmp("view.yuv"), "rb") as f:
            view = f.read()
        frames = list(planes(view, w, h))
        doubled422 = b"".join(y + doubled(u, w, h) + doubled(v, w, h) for y, u, v in frames)
        with open(tmp("view422.yuv"), "wb") as f:
            f.write(doubled422)

        check(size + " I420", convert(stream, "I420", tmp("out")), view)
        check(size + " YV12", convert(stream, "YV12", tmp("out")), b"".join(y + v + u for y, u, v in frames))
        check(size + " I422", convert(stream, "I422", tmp("out")), doubled422)
        check(size + " YV16", convert(stream, "YV16", tmp("out")),
              b"".join(y + doubled(v, w, h) + doubled(u, w, h) for y, u, v in frames))

        for code, fmt in (("P010", "p010le"), ("P016", "p016le")):
            ffmpeg("-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-i", tmp("view.yuv"), "-f", "rawvideo",
                   "-pix_fmt", fmt, tmp("ref"))
            with open(tmp("ref"), "rb") as f:
                ref = f.read()
            check(size + " " + code + " high bytes", convert(stream, code, tmp("out"))[1::2], ref[1::2])
        for code, fmt in (("P210", "p210le"), ("P216", "p216le")):
            ffmpeg("-f", "rawvideo", "-pix_fmt", "yuv422p", "-s", size, "-i", tmp("view422.yuv"), "-f", "rawvideo",
                   "-pix_fmt", fmt, tmp("ref"))
            with open(tmp("ref"), "rb") as f:
                check(size + " " + code, convert(stream, code, tmp("out")), f.read())

        # Y210 and v210 read back as the doubled view at 10 bits (v210 rows
        # are whole 128-byte blocks only for widths that are multiples of 48).
        readers = [("Y210", ["-f", "rawvideo", "-pix_fmt", "y210le", "-s", size])]
        if w % 48 == 0:
            readers.append(("v210", ["-f", "v210", "-s", size]))
        for code, reader in readers:
            with open(tmp("ours"), "wb") as f:
                f.write(convert(stream, code, tmp("out")))
            ffmpeg(*reader, "-i", tmp("ours"), "-f", "rawvideo", "-pix_fmt", "yuv422p10le", tmp("back"))
            with open(tmp("back"), "rb") as f:
                check(size + " " + code + " read back", f.read(), to10(doubled422))

        # YUV4MPEG2 of the 8-bit planar formats: planes Y, U, V.
        for code, pix, want in (("YV12", "yuv420p", view), ("I420", "yuv420p", view), ("I422", "yuv422p", doubled422),
                                ("YV16", "yuv422p", doubled422)):
            y4m = tmp(code + ".y4m")
            r = run(a.host, stream, "--fourcc", code, "-o", y4m)
            probe = run("ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=pix_fmt,width,height",
                        "-of", "csv=p=0", y4m).stdout.decode().strip()
            if r.returncode != 0 or probe != "%d,%d,%s" % (w, h, pix):
                print("FAIL %s %s .y4m: exit %d, ffprobe '%s'" % (size, code, r.returncode, probe))
                failed.append(size + " " + code + " y4m")
                continue
            ffmpeg("-i", y4m, "-f", "rawvideo", "-pix_fmt", pix, tmp("back"))
            with open(tmp("back"), "rb") as f:
                check(size + " " + code + " .y4m", f.read(), want)
            os.remove(y4m)
        for name in ("view.yuv", "view422.yuv", "ref", "ours", "back"):
            if os.path.exists(tmp(name)):
                os.remove(tmp(name))

    if a.streams:
        stream, w, h = os.path.join(a.streams, "mpeg4_il_p.m4v"), 720, 576
        tmp = lambda name: os.path.join(a.work, "il_" + name)
        if run(a.host, stream, "-o", tmp("view.yuv")).returncode != 0:
            failed.append("interlaced view")
        else:
            ours = run(a.host, stream, "--fourcc", "I420", "--deinterlace", "blend", "-o", tmp("out"))
            ffmpeg("-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "%dx%d" % (w, h), "-i", tmp("view.yuv"), "-vf", BLEND,
                   "-f", "rawvideo", "-pix_fmt", "yuv420p", tmp("ref"))
            with open(tmp("out"), "rb") as f:
                got = f.read()
            with open(tmp("ref"), "rb") as f:
                ref = f.read()
            # Every plane without its row 0.
            def rows(data):
                out = []
                for y, u, v in planes(data, w, h):
                    for plane, pw in ((y, w), (u, (w + 1) // 2), (v, (w + 1) // 2)):
                        out.append(plane[pw:])
                return b"".join(out)
            if ours.returncode != 0:
                failed.append("interlaced blend: exit %d" % ours.returncode)
            else:
                check("mpeg4_il_p.m4v I420 blend = ffmpeg convolution (rows >= 1)", rows(got), rows(ref))
            for name in ("view.yuv", "out", "ref"):
                if os.path.exists(tmp(name)):
                    os.remove(tmp(name))

    # The 16-bit and packed 10-bit formats cannot go into a YUV4MPEG2 file.
    for code in ("P010", "Y210", "v210"):
        y4m = os.path.join(a.work, "x.y4m")
        r = run(a.host, os.path.join(a.work, "testsrc2_176x144.m4v"), "--fourcc", code, "-o", y4m)
        if r.returncode != 2 or os.path.exists(y4m):
            print("FAIL .y4m with %s: exit %d" % (code, r.returncode))
            failed.append(code + " y4m refused")
    print("%d failed" % len(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
