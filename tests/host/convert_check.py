#!/usr/bin/env python3
"""End-to-end conversion by the sample host.

Streams of the sizes that take each kernel set (ffmpeg's testsrc2 encoded
with its mpeg4 encoder, cached in the work folder) are decoded twice: as the
decoder's own planes (`-o view.yuv`) and converted (`--fourcc CODE -o out`).
Each packed conversion must equal the packing of the view computed here;
YUY2 and UYVY also ffmpeg's packing of the view with its chroma rows
doubled (ffmpeg only packs: no scaling), at the sizes below and on the
corpus's 1280x720 stream. `--fourcc list` must name exactly the codes this
script knows how to check or that a later check covers. Exits 77 (skipped)
without ffmpeg.
"""
import argparse
import os
import shutil
import subprocess
import sys

SIZES = [(176, 144), (168, 144), (720, 576), (720, 486), (352, 288), (1280, 720), (1920, 1080)]
PACKED = ["YUY2", "YUYV", "YuYv", "UYVY", "UyVy", "AYUV", "VUYA"]
# ffmpeg's packings of a 4:2:2 picture, and the sizes they are checked at.
FFMPEG_PACKED = {"YUY2": "yuyv422", "UYVY": "uyvy422"}
FFMPEG_SIZES = [(176, 144), (352, 288), (720, 576), (1920, 1080), (1280, 720)]

LUMA_CLAMP = bytes(min(235, max(16, i)) for i in range(256))
CHROMA_CLAMP = bytes(min(240, max(16, i)) for i in range(256))


def pack_row(code, y, u, v, w):
    """One packed row from a luma row and the chroma rows of its pairs."""
    if code in ("YuYv", "UyVy"):
        y, u, v = y.translate(LUMA_CLAMP), u.translate(CHROMA_CLAMP), v.translate(CHROMA_CLAMP)
    cw = (w + 1) // 2
    if code in ("AYUV", "VUYA"):
        out = bytearray(4 * w)
        uu = bytearray(2 * cw)
        vv = bytearray(2 * cw)
        uu[0::2] = u
        uu[1::2] = u
        vv[0::2] = v
        vv[1::2] = v
        a = bytes([255]) * w
        order = (a, y, uu[:w], vv[:w]) if code == "AYUV" else (vv[:w], uu[:w], y, a)
        for i, plane in enumerate(order):
            out[i::4] = plane
        return bytes(out)
    out = bytearray(2 * w)
    luma, chroma = (0, 1) if code in ("YUY2", "YUYV", "YuYv") else (1, 0)
    out[luma::2] = y
    c = bytearray(w)
    c[0::2] = u[: (w + 1) // 2]
    c[1::2] = v[: w // 2]
    out[chroma::2] = c
    return bytes(out)


def pack_view(code, view, w, h):
    cw, ch = (w + 1) // 2, (h + 1) // 2
    frame = w * h + 2 * cw * ch
    out = bytearray()
    for f in range(len(view) // frame):
        base = f * frame
        ys, us, vs = base, base + w * h, base + w * h + cw * ch
        for r in range(h):
            c = r // 2
            out += pack_row(code, view[ys + r * w: ys + (r + 1) * w], view[us + c * cw: us + (c + 1) * cw],
                            view[vs + c * cw: vs + (c + 1) * cw], w)
    return bytes(out)


def doubled_view(view, w, h):
    """The 4:2:2 planar frames of a 4:2:0 view: every chroma row twice."""
    cw, ch = (w + 1) // 2, (h + 1) // 2
    frame = w * h + 2 * cw * ch
    out = bytearray()
    for f in range(len(view) // frame):
        base = f * frame
        out += view[base: base + w * h]
        for plane in (base + w * h, base + w * h + cw * ch):
            for r in range(h):
                out += view[plane + (r // 2) * cw: plane + (r // 2 + 1) * cw]
    return bytes(out)


def ffmpeg_packed(view, w, h, work):
    """ffmpeg's packings (FFMPEG_PACKED) of the doubled view, in one run."""
    src = os.path.join(work, "view422.yuv")
    with open(src, "wb") as f:
        f.write(doubled_view(view, w, h))
    outs = []
    for code, fmt in FFMPEG_PACKED.items():
        outs += ["-f", "rawvideo", "-pix_fmt", fmt, os.path.join(work, "ref." + code)]
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv422p", "-s",
                    "%dx%d" % (w, h), "-i", src] + outs, check=True)
    refs = {}
    for code in FFMPEG_PACKED:
        with open(os.path.join(work, "ref." + code), "rb") as f:
            refs[code] = f.read()
        os.remove(os.path.join(work, "ref." + code))
    os.remove(src)
    return refs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--streams", help="the corpus folder (its 1280x720 stream is checked against ffmpeg too)")
    a = ap.parse_args()
    if not shutil.which("ffmpeg"):
        print("ffmpeg not installed: skipped")
        return 77
    os.makedirs(a.work, exist_ok=True)
    failed = 0

    listed = subprocess.run([a.host, "--fourcc", "list"], capture_output=True, text=True).stdout.split()
    missing = [c for c in PACKED if c not in listed]
    if missing:
        print("FAIL --fourcc list lacks", missing)
        failed += 1

    cases = []
    for w, h in SIZES:
        stream = os.path.join(a.work, "testsrc2_%dx%d.m4v" % (w, h))
        if not os.path.exists(stream):
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=%dx%d:rate=25" % (w, h), "-frames:v", "10", "-c:v", "mpeg4", "-f", "m4v",
                            stream + ".tmp"], check=True)
            os.replace(stream + ".tmp", stream)
        cases.append((stream, w, h, PACKED, (w, h) in FFMPEG_SIZES))
    if a.streams:
        cases.append((os.path.join(a.streams, "mpeg4_p_720p.m4v"), 1280, 720, list(FFMPEG_PACKED), True))
    for stream, w, h, codes, peer in cases:
        view_path = os.path.join(a.work, "view_%dx%d.yuv" % (w, h))
        subprocess.run([a.host, stream, "-o", view_path], check=True, capture_output=True)
        with open(view_path, "rb") as f:
            view = f.read()
        refs = ffmpeg_packed(view, w, h, a.work) if peer else {}
        for code in codes:
            out_path = os.path.join(a.work, "out_%dx%d.%s" % (w, h, code))
            r = subprocess.run([a.host, stream, "--fourcc", code, "-o", out_path], capture_output=True)
            if r.returncode != 0:
                print("FAIL %dx%d %s: exit %d %s" % (w, h, code, r.returncode, r.stderr.decode().strip()))
                failed += 1
                continue
            with open(out_path, "rb") as f:
                ours = f.read()
            os.remove(out_path)
            wants = [("", pack_view(code, view, w, h))]
            if code in refs:
                wants.append((" = ffmpeg", refs[code]))
            for what, want in wants:
                name = "%s %dx%d %s%s" % (os.path.basename(stream), w, h, code, what)
                if ours != want:
                    at = next((i for i in range(min(len(ours), len(want))) if ours[i] != want[i]),
                              min(len(ours), len(want)))
                    print("FAIL %s: %d bytes, %d expected, first difference at %d" % (name, len(ours), len(want), at))
                    failed += 1
                else:
                    print("ok   " + name)
        os.remove(view_path)
    # A packed format cannot go into a YUV4MPEG2 file.
    r = subprocess.run([a.host, os.path.join(a.work, "testsrc2_176x144.m4v"), "--fourcc", "YUY2", "-o",
                        os.path.join(a.work, "x.y4m")], capture_output=True)
    if r.returncode != 2 or os.path.exists(os.path.join(a.work, "x.y4m")):
        print("FAIL .y4m with YUY2: exit %d" % r.returncode)
        failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
