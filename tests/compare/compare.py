#!/usr/bin/env python3
"""Compares our decoder's pictures with ffmpeg's, stream by stream.

For each selected stream of the corpus (streams/expected.tsv) it decodes the
stream with the sample host (HOST -o out.yuv STREAM) and with
`ffmpeg -i STREAM -f rawvideo -pix_fmt yuv420p`, checks that both give the
same number of pictures, and measures per picture and per plane (Y, U, V) the PSNR, the mean absolute
difference and the largest absolute sample difference.  streams/floors.tsv
gives per stream a status and the floors:

  name  psnr_y psnr_u psnr_v  mad_y mad_u mad_v  max_diff  status  reason...

  psnr_*     every picture's PSNR of that plane must reach it (dB), or "-"
  mad_*      every picture's mean absolute difference of that plane must
             stay at or under it, or "-"
  max_diff   largest absolute sample difference allowed, or "-"
  status     enabled          measured and checked against the floors
             expected-differ  decoded and the picture count checked only
                              (the reason says why the pictures differ)
             pending          skipped: the decoder cannot decode it yet
  reason     free text to the end of the line

The floors sit just under what was measured (--measure suggests them), so a
change of one level in a fraction of the samples fails the stream.

streams/recon.tsv lists streams whose encoder reconstruction is the
reference where ffmpeg's decoder departs from its own encoder: per picture
the luma PSNR of the encoder's reconstruction against its source
(streams/record_recon.sh).  For those our pictures, against the same source
(rendered again from the manifest's lavfi graph), must reach the same PSNR
within the listed tolerance.

--measure decodes every selected stream whatever its status, prints the
measurements and a suggested floors line for each, and never fails on a
floor.  Exit status: 0 all checks passed, 1 a check failed, 77 ffmpeg is not
installed (ctest reports the test as skipped).
"""
import argparse
import concurrent.futures
import hashlib
import math
import operator
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
STATUSES = ("enabled", "pending", "expected-differ")


# ---------------------------------------------------------------- arithmetic

def plane_sizes(width, height):
    """Sample counts of the Y, U and V planes of a 4:2:0 picture."""
    cw, ch = (width + 1) // 2, (height + 1) // 2
    return (width * height, cw * ch, cw * ch)


def frame_size(width, height):
    return sum(plane_sizes(width, height))


PLANES = ("Y", "U", "V")


def plane_diff(a, b):
    """(sum of squared differences, largest absolute difference) of two planes."""
    if a == b:
        return 0, 0
    d = list(map(operator.sub, a, b))
    return sum(map(operator.mul, d, d)), max(max(d), -min(d))


def plane_stats(a, b):
    """(PSNR, mean absolute difference, largest absolute difference) of two planes."""
    if a == b:
        return math.inf, 0.0, 0
    d = list(map(operator.sub, a, b))
    sse = sum(map(operator.mul, d, d))
    return psnr(sse, len(d)), sum(map(abs, d)) / len(d), max(max(d), -min(d))


def psnr(sse, samples):
    if sse == 0:
        return math.inf
    return 10.0 * math.log10(255.0 * 255.0 * samples / sse)


def picture_stats(ours, ref, width, height):
    """Compares one I420 picture: per plane (PSNR, mean absolute difference,
    largest difference)."""
    stats, at = [], 0
    for n in plane_sizes(width, height):
        stats.append(plane_stats(ours[at:at + n], ref[at:at + n]))
        at += n
    return stats


class Measure:
    """Worst values over the compared pictures of one stream, per plane."""

    def __init__(self):
        self.pictures = 0
        self.worst_psnr = [math.inf] * 3
        self.worst_mad = [0.0] * 3
        self.psnr_at = [-1] * 3
        self.mad_at = [-1] * 3
        self.max_diff = 0

    def add(self, index, planes):
        self.pictures += 1
        for p, (value, mad, diff) in enumerate(planes):
            if value < self.worst_psnr[p]:
                self.worst_psnr[p], self.psnr_at[p] = value, index
            if mad > self.worst_mad[p]:
                self.worst_mad[p], self.mad_at[p] = mad, index
            self.max_diff = max(self.max_diff, diff)

    @property
    def worst(self):
        return min(self.worst_psnr)

    @property
    def worst_at(self):
        return self.psnr_at[self.worst_psnr.index(self.worst)]


def compare_outputs(ours, ref, width, height):
    """Compares two files' worth of back-to-back I420 pictures.

    Returns (Measure over the pictures both have, our count, reference
    count, error text or None)."""
    fs = frame_size(width, height)
    m = Measure()
    if len(ours) % fs:
        return m, len(ours) / fs, len(ref) // fs, (
            "our output (%d bytes) is not a whole number of %dx%d pictures"
            % (len(ours), width, height))
    n_ours, n_ref = len(ours) // fs, len(ref) // fs
    for i in range(min(n_ours, n_ref)):
        at = i * fs
        m.add(i, picture_stats(ours[at:at + fs], ref[at:at + fs], width, height))
    return m, n_ours, n_ref, None


# ---------------------------------------------------------------- tables

def read_table(path, columns, rest=False):
    """Reads a whitespace-separated table; '#' lines and blank lines are skipped.

    With rest=True the last column takes the remainder of the line."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, len(columns) - 1) if rest else line.split()
            if rest and len(parts) == len(columns) - 1:
                parts.append("")
            if len(parts) != len(columns):
                raise ValueError("%s:%d: expected %d columns, found %d"
                                 % (path, number, len(columns), len(parts)))
            rows.append(dict(zip(columns, parts)))
    return rows


def read_expected(path):
    """expected.tsv: tab-separated, with a header line of column names."""
    rows = {}
    columns = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cells = line.rstrip("\n").split("\t")
            if columns is None:
                columns = cells
                continue
            row = dict(zip(columns, cells))
            rows[row["name"]] = row
    return rows


FLOOR_COLUMNS = ["name", "psnr_y", "psnr_u", "psnr_v", "mad_y", "mad_u", "mad_v", "max_diff",
                 "status", "reason"]


class Floor:
    def __init__(self, name, psnr_y, psnr_u, psnr_v, mad_y, mad_u, mad_v, max_diff, status, reason):
        if status not in STATUSES:
            raise ValueError("%s: unknown status '%s' (use %s)"
                             % (name, status, ", ".join(STATUSES)))
        number = lambda v, kind: None if v == "-" else kind(v)
        self.name = name
        self.psnr = [number(v, float) for v in (psnr_y, psnr_u, psnr_v)]
        self.mad = [number(v, float) for v in (mad_y, mad_u, mad_v)]
        self.max_diff = number(max_diff, int)
        self.status = status
        self.reason = reason


def read_floors(path):
    floors = {}
    for row in read_table(path, FLOOR_COLUMNS, rest=True):
        if row["name"] in floors:
            raise ValueError("%s: %s listed twice" % (path, row["name"]))
        floors[row["name"]] = Floor(**row)
    return floors


def read_recon(path):
    """recon.tsv: name, tolerance (dB), then the encoder's luma PSNR per picture."""
    recon = {}
    if not os.path.exists(path):
        return recon
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cells = line.split()
            recon[cells[0]] = (float(cells[1]), [float(v) for v in cells[2:]])
    return recon


def recon_failure(ours, source, width, height, tolerance, encoder):
    """None when every picture's luma PSNR against the source is within
    tolerance of the encoder's; else what differs.  Also gives the largest
    difference (dB)."""
    fs = frame_size(width, height)
    luma = plane_sizes(width, height)[0]
    n = len(ours) // fs
    if n != len(encoder) or len(source) // fs < n:
        return "%d pictures, the encoder's statistics have %d" % (n, len(encoder)), math.inf
    worst, at = 0.0, 0
    for i in range(n):
        sse, _ = plane_diff(ours[i * fs:i * fs + luma], source[i * fs:i * fs + luma])
        value = psnr(sse, luma)
        gap = abs(value - encoder[i]) if value != math.inf else math.inf
        if gap > worst:
            worst, at = gap, i
    if worst > tolerance:
        return ("picture %d at %.2f dB from the encoder's reconstruction, allowed %.2f"
                % (at, worst, tolerance)), worst
    return None, worst


# ---------------------------------------------------------------- decoding

def run(cmd, timeout):
    try:
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout, check=False)
    except subprocess.TimeoutExpired:
        return None, "timed out after %d s" % timeout
    return r.returncode, r.stderr.decode("utf-8", "replace").strip()


def cached_output(path, commands, timeout, what):
    """The bytes an ffmpeg command writes, kept at path: the first of the
    commands (each given the temporary output name) that succeeds."""
    if not os.path.exists(path):
        tmp = "%s.%d.tmp" % (path, os.getpid())
        for command in commands:
            code, err = run(command(tmp), timeout)
            if code == 0:
                break
        if code != 0:
            if os.path.exists(tmp):
                os.remove(tmp)
            raise RuntimeError("ffmpeg could not %s: %s" % (what, err))
        os.replace(tmp, path)
    with open(path, "rb") as f:
        return f.read()


def reference_picture_data(ffmpeg, stream, cache, timeout):
    """ffmpeg's decode of a stream, cached under the stream's content hash."""
    with open(stream, "rb") as f:
        data = f.read()
    digest = hashlib.sha1(data).hexdigest()[:16]
    name = os.path.splitext(os.path.basename(stream))[0]
    # The inverse DCT: ffmpeg's default for MPEG-4 streams (its "simple"
    # one) departs from ours by one level in a large share of the samples of
    # finely quantised pictures, enough to hide a fault of that size; its
    # integer one rounds as ours does but for a few samples. For streams
    # carrying Xvid's user data it picks its Xvid transform, and for H.263
    # its default is as near ours as the integer one: those keep it.
    idct = ["-idct", "int"] if stream.endswith(".m4v") and b"XviD" not in data else []
    # "t1": decoded on one thread; ffmpeg's frame threads get field direct
    # mode of interlaced B-VOPs wrong, and their output depends on the cores.
    path = os.path.join(cache, "%s.%s.t1%s.yuv" % (name, digest, ".int" if idct else ""))
    common = [ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-threads", "1"] + idct + [
        "-i", stream, "-f", "rawvideo", "-pix_fmt", "yuv420p"]
    # ffmpeg before 5.1 names the option -vsync.
    return cached_output(path, [lambda tmp: common + ["-fps_mode", "passthrough", tmp],
                                lambda tmp: common + ["-vsync", "0", tmp]],
                         timeout, "decode %s" % stream)


def source_picture_data(opts, name, timeout):
    """The source a stream was encoded from, rendered again (cached)."""
    r = subprocess.run([os.path.join(opts.streams, "make_streams.sh"), "-s", name],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if r.returncode != 0:
        raise RuntimeError("no source for %s: %s" % (name, r.stderr.decode("utf-8", "replace").strip()))
    graph, frames = r.stdout.decode("utf-8").strip().split("\t")
    digest = hashlib.sha1((graph + frames).encode("utf-8")).hexdigest()[:16]
    path = os.path.join(opts.cache, "%s.source.%s.yuv" % (name, digest))
    command = [opts.ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
               "-i", graph, "-frames:v", frames, "-f", "rawvideo", "-pix_fmt", "yuv420p"]
    return cached_output(path, [lambda tmp: command + [tmp]], timeout,
                         "render the source of %s" % name)


def our_picture_data(host, host_args, stream, workdir, timeout):
    """Decodes with the sample host: (data or None, error text or None)."""
    name = os.path.splitext(os.path.basename(stream))[0]
    out = os.path.join(workdir, name + ".yuv")
    code, err = run([host] + host_args + ["-o", out, stream], timeout)
    if code != 0:
        last = err.splitlines()[-1] if err else ""
        why = err if code is None else "exit status %d" % code
        return None, "%s%s" % (why, (": " + last) if last and code is not None else "")
    if not os.path.exists(out):
        return b"", None
    with open(out, "rb") as f:
        data = f.read()
    os.remove(out)
    return data, None


# ---------------------------------------------------------------- checking

class Result:
    def __init__(self, name, status):
        self.name = name
        self.status = status
        self.measure = None
        self.n_ours = self.n_ref = None
        self.failures = []
        self.warning = None
        self.skipped = False
        self.recon_gap = None  # dB from the encoder's reconstruction, where recon.tsv lists the stream

    @property
    def passed(self):
        return not self.skipped and not self.failures


def judge(result, floor, measure, n_ours, n_ref, error, measuring):
    """Fills result's failures from the measurements and the stream's floor."""
    result.measure, result.n_ours, result.n_ref = measure, n_ours, n_ref
    if error:
        result.failures.append(error)
        return result
    if n_ours != n_ref:
        result.failures.append("%s pictures, ffmpeg gives %d" % (n_ours, n_ref))
    if measuring or floor is None or floor.status != "enabled":
        return result
    for p, plane in enumerate(PLANES):
        if floor.psnr[p] is not None and measure.worst_psnr[p] < floor.psnr[p]:
            result.failures.append("%s of picture %d at %.2f dB, floor %.2f dB"
                                   % (plane, measure.psnr_at[p], measure.worst_psnr[p], floor.psnr[p]))
        if floor.mad[p] is not None and measure.worst_mad[p] > floor.mad[p]:
            result.failures.append("%s of picture %d: mean difference %.4f, allowed %.4f"
                                   % (plane, measure.mad_at[p], measure.worst_mad[p], floor.mad[p]))
    if floor.max_diff is not None and measure.max_diff > floor.max_diff:
        result.failures.append("largest difference %d, allowed %d"
                               % (measure.max_diff, floor.max_diff))
    return result


def check_stream(opts, row, floor):
    status = floor.status if floor else "no-floor"
    result = Result(row["name"], status)
    if floor is None and not opts.measure:
        result.failures.append("no line in floors.tsv")
        return result
    if status == "pending" and not (opts.measure or opts.all):
        result.skipped = True
        return result
    stream = os.path.join(opts.streams, row["file"])
    width, height = int(row["width"]), int(row["height"])
    try:
        ref = reference_picture_data(opts.ffmpeg, stream, opts.cache, opts.timeout)
    except RuntimeError as e:
        result.failures.append(str(e))
        return result
    with tempfile.TemporaryDirectory(dir=opts.cache) as work:
        ours, error = our_picture_data(opts.host, opts.host_arg, stream, work,
                                       opts.timeout)
    if ours is None:
        return judge(result, floor, Measure(), 0, len(ref) // frame_size(width, height),
                     "decoder failed: " + error, opts.measure)
    measure, n_ours, n_ref, error = compare_outputs(ours, ref, width, height)
    if row["name"] in opts.recon and not error:
        tolerance, encoder = opts.recon[row["name"]]
        try:
            source = source_picture_data(opts, row["name"], opts.timeout)
            failure, result.recon_gap = recon_failure(ours, source, width, height, tolerance, encoder)
        except RuntimeError as e:
            failure = str(e)
        if failure and not opts.measure:
            result.failures.append(failure)
    if n_ref != int(row["frames"]):
        result.warning = ("this ffmpeg gives %d pictures, expected.tsv records %s"
                          % (n_ref, row["frames"]))
    return judge(result, floor, measure, n_ours, n_ref, error, opts.measure)


def db(value):
    return "inf" if value == math.inf else "%.2f" % value


def suggested_floor(result, floor=None):
    """A floors line just under what was measured (keeping a known line's
    status and reason)."""
    m = result.measure
    if m is None or m.pictures == 0:
        return None
    psnrs = ["99" if v == math.inf else "%.2f" % (math.floor((v - 0.05) * 100) / 100)
             for v in m.worst_psnr]
    mads = ["%.4f" % (math.ceil((v + 0.0005) * 10000) / 10000) for v in m.worst_mad]
    status = floor.status if floor and floor.status != "pending" else "enabled"
    reason = floor.reason if floor else "measured against ffmpeg"
    return "%-22s %-6s %-6s %-6s %-6s %-6s %-6s %-4d %-15s %s" % (
        (result.name,) + tuple(psnrs) + tuple(mads) + (m.max_diff, status, reason))


def print_table(results, floors, measuring, out):
    out.write("%-22s %-15s %9s %6s %6s %6s %7s %7s %7s %5s  %s\n" % (
        "stream", "status", "pictures", "Y dB", "U dB", "V dB", "mad Y", "mad U", "mad V",
        "diff", "result"))
    for r in results:
        if r.skipped:
            out.write("%-22s %-15s %9s  skipped\n" % (r.name, r.status, ""))
            continue
        m = r.measure
        pics = "-" if r.n_ours is None else "%s/%s" % (
            r.n_ours if isinstance(r.n_ours, int) else "%.1f" % r.n_ours, r.n_ref)
        if m is not None and m.pictures:
            cells = tuple(db(v) for v in m.worst_psnr) + tuple("%.4f" % v for v in m.worst_mad) + (
                str(m.max_diff),)
        else:
            cells = ("-",) * 7
        verdict = "ok" if r.passed else "FAIL: " + "; ".join(r.failures)
        if measuring and r.failures:
            verdict = "note: " + "; ".join(r.failures)
        out.write("%-22s %-15s %9s %6s %6s %6s %7s %7s %7s %5s  %s\n" % (
            (r.name, r.status, pics) + cells + (verdict,)))


def select(expected, names):
    """The expected.tsv rows named by stream or group names (all when empty)."""
    if not names:
        return list(expected.values())
    chosen = [row for row in expected.values()
              if row["name"] in names or row["group"] in names]
    known = set(expected) | {row["group"] for row in expected.values()}
    unknown = [n for n in names if n not in known]
    if unknown:
        raise ValueError("unknown stream or group: " + " ".join(unknown))
    return chosen


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(
        description="Compare our decoder's pictures with ffmpeg's.",
        epilog="Streams and groups are named as in streams/manifest.txt.")
    ap.add_argument("--host", required=True, help="the sample host (build/m4vdec)")
    ap.add_argument("--streams", default=os.path.join(repo, "streams"))
    ap.add_argument("--floors", help="default: STREAMS/floors.tsv")
    ap.add_argument("--expected", help="default: STREAMS/expected.tsv")
    ap.add_argument("--cache", help="where ffmpeg's decodes are kept "
                    "(default: compare-cache beside the host)")
    ap.add_argument("--ffmpeg", default=None, help="default: ffmpeg on PATH")
    ap.add_argument("--measure", action="store_true",
                    help="measure every selected stream, suggest floors, never fail on a floor")
    ap.add_argument("--all", action="store_true", help="also run pending streams")
    ap.add_argument("--host-arg", action="append", default=[],
                    help="extra argument for the host, e.g. --host-arg=--chunk --host-arg=1")
    ap.add_argument("--timeout", type=int, default=600, help="seconds per decode")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 4)
    ap.add_argument("names", nargs="*", help="streams or groups (default: all)")
    opts = ap.parse_args(argv)

    opts.ffmpeg = opts.ffmpeg or shutil.which("ffmpeg")
    if not opts.ffmpeg:
        print("compare: ffmpeg is not installed; skipping the comparison")
        return SKIP
    try:
        expected = read_expected(opts.expected or os.path.join(opts.streams, "expected.tsv"))
        floors = read_floors(opts.floors or os.path.join(opts.streams, "floors.tsv"))
        opts.recon = read_recon(os.path.join(opts.streams, "recon.tsv"))
        rows = select(expected, opts.names)
    except (OSError, ValueError) as e:
        print("compare: %s" % e)
        return 1
    stray = sorted(set(floors) - set(expected))
    if stray:
        print("compare: floors.tsv names streams that expected.tsv lacks: " + " ".join(stray))
        return 1
    runs = [r for r in rows if opts.measure or opts.all
            or (r["name"] in floors and floors[r["name"]].status != "pending")]
    if runs and not os.access(opts.host, os.X_OK):
        print("compare: the host %s is missing or not executable" % opts.host)
        return 1
    opts.host = os.path.abspath(opts.host)
    opts.cache = opts.cache or os.path.join(os.path.dirname(opts.host), "compare-cache")
    os.makedirs(opts.cache, exist_ok=True)

    with concurrent.futures.ThreadPoolExecutor(max(1, opts.jobs)) as pool:
        results = list(pool.map(lambda row: check_stream(opts, row, floors.get(row["name"])),
                                rows))
    print_table(results, floors, opts.measure, sys.stdout)
    for r in results:
        if r.warning:
            print("warning: %s: %s" % (r.name, r.warning))
    for r in results:
        if r.recon_gap is not None:
            print("%s: luma PSNR against the source within %.3f dB of the encoder's reconstruction"
                  % (r.name, r.recon_gap))
    if opts.measure:
        print("\nsuggested floors.tsv lines (just under the measurements):")
        for r in results:
            line = suggested_floor(r, floors.get(r.name))
            if line:
                print(line)
        return 0
    passed = sum(r.passed for r in results)
    skipped = sum(r.skipped for r in results)
    failed = len(results) - passed - skipped
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
