#!/usr/bin/env python3
"""Records what ffprobe and ffmpeg's decoder report about each corpus stream.

Writes expected.tsv (one line per stream of manifest.txt that exists), so that
tests can check header parsing and picture counts without ffmpeg at test time.

Columns:
  name          stream name (manifest)
  file          file name in the streams folder
  group         feature group (manifest)
  codec         mpeg4 or h263 (ffprobe codec_name)
  width height  visible size (ffprobe)
  sar           sample aspect ratio (ffprobe, "0:1" when unset)
  frame_rate    ffprobe r_frame_rate
  time_base     mpeg4: the layer's tick and resolution as ffmpeg's decoder
                prints them ("tb 1/25": one tick of 1/25 s); h263: the
                picture clock's frame rate it prints ("30000/1001")
  frames        pictures ffmpeg's decoder outputs
  vops          picture headers in the stream (coded and not coded)
  decode_types  picture types in stream order, one letter each
                (I P B S; N = a VOP with vop_coded 0)
  display_types picture types of the output pictures in output order
  field_order   ffprobe field_order (progressive, tt, ... or unknown)
  fcode_max     largest forward or backward f_code of any VOP (mpeg4; 0 for h263)
  features      comma list; mpeg4: qpel interlaced alt dp resync gmcN
                (N warping points) lowdelay; h263: plus (PLUSPTYPE) and the
                modes ffmpeg prints: ap umv long aic aiv mq loop ss
                ("-" when none)
"""
import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys

COLUMNS = ["name", "file", "group", "codec", "width", "height", "sar",
           "frame_rate", "time_base", "frames", "vops", "decode_types",
           "display_types", "field_order", "fcode_max", "features"]

MPEG4_VOP = re.compile(
    r"qp:(\d+) fc:(\d+),(\d+) (\S) size:\d+ pro:(\d) alt:(\d) top:(\d) "
    r"(\w)pel part:(\d) resync:(\d) w:(\d) a:(\d)")
H263_PIC = re.compile(r"qp:(\d+) (\S) size:\d+ rnd:\d((?: \S+)*) (\d+)/(\d+)\s*$")
VOL = re.compile(r"tb (\d+)/(\d+), tincrbits:\d+, qp_prec:\d+, ps:\d+, low_delay:(\d)")
CONTEXT = re.compile(r"\[(mpeg4|h263) @ (0x[0-9a-f]+)\]")


def read_manifest(path):
    """Yields (name, group, source, size, frames, rate, args) per stream line."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 6)
            if len(parts) < 7:
                raise ValueError("manifest line too short: " + line)
            yield parts


def stream_file(streams, name, args):
    ext = ".263" if re.search(r"-c:v h263p?\b", args) else ".m4v"
    return os.path.join(streams, name + ext)


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, errors="replace", check=False)


def probe(path):
    r = run(["ffprobe", "-v", "error", "-show_streams", "-show_frames",
             "-of", "json", path])
    if r.returncode != 0:
        raise RuntimeError("ffprobe failed on %s: %s" % (path, r.stderr.strip()))
    info = json.loads(r.stdout)
    st = info["streams"][0]
    frames = [f for f in info.get("frames", []) if f.get("media_type") == "video"]
    out = {
        "codec": st.get("codec_name", "?"),
        "width": st.get("width", 0),
        "height": st.get("height", 0),
        "sar": st.get("sample_aspect_ratio", "0:1"),
        "frame_rate": st.get("r_frame_rate", "0/0"),
        "field_order": st.get("field_order", "unknown"),
        "display_types": "".join(f.get("pict_type", "?") for f in frames),
    }
    return out


def debug_log(path):
    """Parses ffmpeg's per-picture debug lines (in stream order)."""
    r = run(["ffmpeg", "-nostdin", "-hide_banner", "-threads", "1", "-debug", "1",
             "-i", path, "-f", "null", "-"])
    if r.returncode != 0:
        raise RuntimeError("ffmpeg failed on %s: %s" % (path, r.stderr[-400:]))
    # ffmpeg's stream probing decodes the first pictures with a context of its
    # own; keep only the lines of the context that decoded the last picture.
    lines = []
    for text in r.stderr.splitlines():
        # Progress output can share a line with a log line.
        for m in CONTEXT.finditer(text):
            lines.append((m.group(2), text[m.end():].strip()))
    main = None
    for ctx, body in lines:
        if body.startswith("qp:") or body.startswith("vop not coded"):
            main = ctx
    types, tb, features, fcode = [], "-", set(), 0
    previous = None
    for ctx, body in lines:
        if ctx != main:
            continue
        # The decoder can parse the first VOP twice (the same line, time and
        # size included, with the layer header line between); two distinct
        # VOPs never share their time stamp.
        if MPEG4_VOP.match(body):
            if body == previous:
                continue
            previous = body
        m = VOL.match(body)
        if m:
            tb = "%s/%s" % (m.group(1), m.group(2))
            if m.group(3) == "1":
                features.add("lowdelay")
            continue
        if body.startswith("vop not coded"):
            types.append("N")
            continue
        m = MPEG4_VOP.match(body)
        if m:
            types.append(m.group(4))
            fcode = max(fcode, int(m.group(2)), int(m.group(3)))
            if m.group(5) == "0":
                features.add("interlaced")
            if m.group(6) == "1":
                features.add("alt")
            if m.group(8) == "q":
                features.add("qpel")
            if m.group(9) == "1":
                features.add("dp")
            if m.group(10) == "1":
                features.add("resync")
            if m.group(4) == "S":
                features.add("gmc" + m.group(11))
            continue
        m = H263_PIC.match(body)
        if m:
            types.append(m.group(2))
            tb = "%s/%s" % (m.group(4), m.group(5))
            for tok in m.group(3).split():
                features.add("plus" if tok == "+" else tok.lower())
    return {"time_base": tb, "vops": len(types), "decode_types": "".join(types),
            "fcode_max": fcode, "features": ",".join(sorted(features)) or "-"}


def describe(streams, entry):
    name, group, _source, _size, _frames, _rate, args = entry
    path = stream_file(streams, name, args)
    if not os.path.exists(path):
        return None
    row = {"name": name, "file": os.path.basename(path), "group": group}
    row.update(probe(path))
    row.update(debug_log(path))
    row["frames"] = len(row["display_types"])
    return row


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--streams", default=here)
    ap.add_argument("--manifest", default=None)
    ap.add_argument("--out", default=None, help="default: STREAMS/expected.tsv")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 4)
    a = ap.parse_args()
    manifest = a.manifest or os.path.join(a.streams, "manifest.txt")
    out = a.out or os.path.join(a.streams, "expected.tsv")
    entries = list(read_manifest(manifest))
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        rows = list(pool.map(lambda e: describe(a.streams, e), entries))
    version = run(["ffmpeg", "-version"]).stdout.splitlines()[0]
    with open(out, "w", encoding="utf-8") as f:
        f.write("# What ffprobe and ffmpeg's decoder report about each stream; "
                "written by probe_streams.py (columns described there).\n")
        f.write("# " + version + "\n")
        f.write("\t".join(COLUMNS) + "\n")
        for row in rows:
            if row is not None:
                f.write("\t".join(str(row[c]) for c in COLUMNS) + "\n")
    missing = [e[0] for e, r in zip(entries, rows) if r is None]
    print("expected.tsv: %d streams%s" % (
        sum(r is not None for r in rows),
        (", missing: " + " ".join(missing)) if missing else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
