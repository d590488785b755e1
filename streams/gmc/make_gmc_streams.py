#!/usr/bin/env python3
"""Writes hand-built MPEG-4 streams with S-VOPs of 0 to 4 warping points.

No encoder makes S-VOPs with 0, 1, 2 or 4 warping points, so these streams
are written bit by bit: a version-2 layer with global motion compensation, an
I-VOP whose blocks carry only a DC value (every inverse DCT reconstructs such
a block exactly, so any two decoders agree on it), then S-VOPs whose
macroblocks are not coded (GMC), GMC with mcsel, inter with small vector
differences (their predictors come from the GMC macroblocks' vectors) and
DC-only intra, all without residual. So the pictures depend only on the
warping, the GMC vectors, the vector predictors and motion compensation, and
a decoder that does all of them as ffmpeg does gives the same samples.

Also written: twins of the 1-point streams whose S-VOPs are P-VOPs with the
trajectory's displacement as every macroblock's vector (the same luma; the
same chroma at half-sample accuracy, where the 1-point chroma warp and the
inter chroma vector round alike), and a twin of the 0-point stream whose
S-VOPs are not-coded P-VOPs (copies).

ffmpeg's decodes serve as the reference where they are sound: 2 and 3
points at accuracy 3 (the accuracy xvid writes), 1 point, 0 points without
inter macroblocks. Its warps of 2 and 3 points at accuracies 0 to 2 give
samples outside the range of the reference picture (255 from references of
16..240), its 0-point GMC macroblocks carry the vector (-1, -1) and its
1-point ones at accuracy 0 a vector one below the displacement when that is
negative; the streams that would show these have no reference digests, and
their S-VOPs end with a sentinel macroblock that shows they parsed whole.

  make_gmc_streams.py            write the streams and ffmpeg_digests.tsv
  make_gmc_streams.py --check HOST
                                 decode each stream with the sample host and
                                 with ffmpeg and print per picture and plane
                                 the differing samples

ffmpeg_digests.tsv holds the 64-bit FNV-1a digest of each picture (I420,
visible size) that ffmpeg's decoder outputs; tests/test_gmc_streams.cpp
decodes the streams and compares. A stream ffmpeg does not decode (it
refuses 4 warping points) gets no digests.
"""
import argparse
import math
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)
        return self

    def code(self, text):
        for c in text:
            self.bits.append(1 if c == "1" else 0)
        return self

    def start_code(self, value):
        """Byte-aligned start code 00 00 01 value."""
        assert len(self.bits) % 8 == 0
        return self.put(0x000001, 24).put(value, 8)

    def next_start_code(self):
        """A zero bit, then ones up to the byte boundary."""
        self.bits.append(0)
        while len(self.bits) % 8:
            self.bits.append(1)
        return self

    def bytes(self):
        assert len(self.bits) % 8 == 0
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            v = 0
            for b in self.bits[i:i + 8]:
                v = (v << 1) | b
            out.append(v)
        return bytes(out)


# Intra DC size codes (luma, chroma), sizes 0..12.
DC_LUMA = ["011", "11", "10", "010", "001", "0001", "00001", "000001",
           "0000001", "00000001", "000000001", "0000000001", "00000000001"]
DC_CHROMA = ["11", "10", "01", "001", "0001", "00001", "000001", "0000001",
             "00000001", "000000001", "0000000001", "00000000001", "000000000001"]
# motion_code 0..3 (the sign bit follows a code other than 0)
MOTION_CODE = ["1", "01", "001", "0001"]
# sprite trajectory dmv_length codes for lengths 0..5; longer: length - 3 ones and a zero
DMV_LENGTH = ["00", "010", "011", "100", "101", "110"]

QUANT = 4          # dc_scaler 8 for luma and chroma: a DC of 8k reconstructs as k
RESOLUTION = 25    # vop_time_increment_resolution
INCREMENT_BITS = 5


def put_dc(w, diff, chroma):
    size = abs(diff).bit_length()
    w.code((DC_CHROMA if chroma else DC_LUMA)[size])
    if size:
        w.put(diff if diff > 0 else diff + (1 << size) - 1, size)
        if size > 8:
            w.put(1, 1)


def put_mvd_component(w, value, fcode):
    """One differential component with motion_code |c| <= 3."""
    if value == 0:
        w.code("1")
        return
    f = 1 << (fcode - 1)
    mag = abs(value)
    code = (mag - 1) // f + 1
    residual = (mag - 1) % f
    assert code <= 3, "difference out of the range written here"
    w.code(MOTION_CODE[code]).put(1 if value < 0 else 0, 1)
    if fcode > 1:
        w.put(residual, fcode - 1)


def put_warping_value(w, v):
    length = abs(v).bit_length()
    w.code(DMV_LENGTH[length] if length < 6 else "1" * (length - 3) + "0")
    if length:
        w.put(v if v > 0 else v + (1 << length) - 1, length)
    w.put(1, 1)  # marker


class Layer:
    def __init__(self, width, height, points, accuracy, qpel=False, gmc=True, packets=False):
        self.width, self.height = width, height
        self.points, self.accuracy = points, accuracy
        self.qpel, self.gmc, self.packets = qpel, gmc, packets
        self.mbw, self.mbh = (width + 15) // 16, (height + 15) // 16

    def headers(self):
        w = Bits()
        w.start_code(0xB0).put(0xF5, 8)                       # visual_object_sequence, ASP L5
        w.start_code(0xB5).put(0, 1).put(1, 4).put(0, 1).next_start_code()  # visual_object: video
        w.start_code(0x00)                                    # video_object
        w.start_code(0x20)                                    # video_object_layer
        w.put(0, 1).put(0x11, 8)                              # random_accessible_vol, type ASP
        w.put(1, 1).put(2, 4).put(1, 3)                       # identifier, verid 2, priority
        w.put(1, 4)                                           # aspect 1:1
        w.put(1, 1).put(1, 2).put(1, 1).put(0, 1)             # control: 4:2:0, low_delay, no VBV
        w.put(0, 2).put(1, 1).put(RESOLUTION, 16).put(1, 1)   # rectangular, resolution
        w.put(0, 1)                                           # fixed_vop_rate
        w.put(1, 1).put(self.width, 13).put(1, 1).put(self.height, 13).put(1, 1)
        w.put(0, 1).put(1, 1)                                 # interlaced, obmc_disable
        if self.gmc:
            w.put(2, 2).put(self.points, 6).put(self.accuracy, 2).put(0, 1)
        else:
            w.put(0, 2)
        w.put(0, 1).put(0, 1)                                 # not_8_bit, quant_type
        w.put(1 if self.qpel else 0, 1)                       # quarter_sample
        w.put(1, 1)                                           # no complexity estimation
        w.put(0 if self.packets else 1, 1).put(0, 1)          # resync_marker_disable, no partitions
        w.put(0, 1).put(0, 1).put(0, 1)                       # newpred, reduced resolution, scalability
        w.next_start_code()
        return w.bytes()


class Picture:
    """The DC (dequantised, 8 x the sample value) of every block decoded as intra."""

    def __init__(self, layer):
        self.layer = layer
        self.dc = {}

    def get(self, plane, bx, by):
        return self.dc.get((plane, bx, by), 1024)

    def put_intra_mb(self, w, mx, my, values):
        """values: 6 sample values (blocks 0..3 luma, Cb, Cr) in 1..254."""
        for b in range(6):
            if b < 4:
                plane, bx, by = 0, 2 * mx + (b & 1), 2 * my + (b >> 1)
            else:
                plane, bx, by = b - 3, mx, my
            fa = self.get(plane, bx - 1, by)
            fb = self.get(plane, bx - 1, by - 1)
            fc = self.get(plane, bx, by - 1)
            pred = fc if abs(fa - fb) < abs(fb - fc) else fa
            level = values[b]
            put_dc(w, level - (pred + 4) // 8, b >= 4)
            self.dc[(plane, bx, by)] = 8 * level


def vop_header(w, layer, coding_type, index, rounding=0, trajectory=(), fcode=1):
    w.start_code(0xB6).put(coding_type, 2)
    w.put(0, 1)                                   # modulo_time_base
    w.put(1, 1).put(index % RESOLUTION, INCREMENT_BITS).put(1, 1)
    w.put(1, 1)                                   # vop_coded
    if coding_type in (1, 3):
        w.put(rounding, 1)
    w.put(0, 3)                                   # intra_dc_vlc_thr: DC VLC always
    if coding_type == 3:
        for du, dv in trajectory:
            put_warping_value(w, du)
            put_warping_value(w, dv)
    w.put(QUANT, 5)
    if coding_type != 0:
        w.put(fcode, 3)


def intra_texture(layer, rng):
    """Block values of the I-VOP: a smooth pattern with detail, 16..240."""
    values = {}
    for my in range(layer.mbh):
        for mx in range(layer.mbw):
            v = []
            for b in range(6):
                if b < 4:
                    x, y = 2 * mx + (b & 1), 2 * my + (b >> 1)
                    base = 128 + 70 * math.sin(x * 0.9 + y * 0.4) + 30 * math.cos(y * 1.3 - x * 0.2)
                else:
                    base = 128 + (50 if b == 4 else -40) * math.sin(mx * 0.7 + my * 1.1)
                v.append(max(16, min(240, int(base) + rng.randint(-20, 20))))
            values[(mx, my)] = v
    return values


def i_vop(layer, rng):
    w = Bits()
    vop_header(w, layer, 0, 0)
    pic = Picture(layer)
    values = intra_texture(layer, rng)
    for my in range(layer.mbh):
        for mx in range(layer.mbw):
            w.code("1").put(0, 1).code("0011")      # MCBPC intra cbpc 0, ac_pred 0, CBPY 0
            pic.put_intra_mb(w, mx, my, values[(mx, my)])
    w.next_start_code()
    return w.bytes()


MB_KINDS = ("skip", "gmc", "inter", "intra")


SENTINEL = 250  # no other block of the streams has this value


def s_vop(layer, index, trajectory, rounding, rng, mix, fcode=1, sentinel=False):
    """mix: relative weights of MB_KINDS. With `sentinel` the last macroblock
    is intra with every block SENTINEL: it shows that the whole VOP parsed."""
    w = Bits()
    vop_header(w, layer, 3, index, rounding, trajectory, fcode)
    pic = Picture(layer)
    for my in range(layer.mbh):
        for mx in range(layer.mbw):
            kind = rng.choices(MB_KINDS, mix)[0]
            if sentinel and (mx, my) == (layer.mbw - 1, layer.mbh - 1):
                w.code("0").code("00011").put(0, 1).code("0011")
                pic.put_intra_mb(w, mx, my, [SENTINEL] * 6)
                continue
            if kind == "skip":
                w.code("1")
            elif kind == "gmc":
                w.code("0").code("1").code("1").code("11")      # MCBPC inter cbpc 0, mcsel 1, CBPY 0
            elif kind == "inter":
                w.code("0").code("1").code("0").code("11")      # mcsel 0
                put_mvd_component(w, rng.randint(-3, 3), fcode)
                put_mvd_component(w, rng.randint(-3, 3), fcode)
            else:
                w.code("0").code("00011").put(0, 1).code("0011")  # MCBPC intra cbpc 0
                pic.put_intra_mb(w, mx, my, [rng.randint(30, 220) for _ in range(6)])
    w.next_start_code()
    return w.bytes()


def s_vop_packets(layer, index, trajectory, rounding, rng, packets, fcode=1):
    """An S-VOP in video packets: `packets` maps the first macroblock of each
    packet after the first to its header_extension_code. No intra
    macroblocks (their DC predictors would stop at the packet borders)."""
    w = Bits()
    vop_header(w, layer, 3, index, rounding, trajectory, fcode)
    count = layer.mbw * layer.mbh
    for n in range(count):
        if n in packets:
            w.next_start_code()                                # stuffing up to the byte boundary
            w.put(1, 16 + fcode)                               # resync_marker
            w.put(n, max(1, (count - 1).bit_length())).put(QUANT, 5).put(packets[n], 1)
            if packets[n]:
                w.put(0, 1).put(1, 1).put(index % RESOLUTION, INCREMENT_BITS).put(1, 1)
                w.put(3, 2).put(0, 3)                          # vop_coding_type S, intra_dc_vlc_thr
                for du, dv in trajectory:
                    put_warping_value(w, du)
                    put_warping_value(w, dv)
                w.put(fcode, 3)
        kind = rng.choices(MB_KINDS[:3], MIXED[:3])[0]
        if kind == "skip":
            w.code("1")
        elif kind == "gmc":
            w.code("0").code("1").code("1").code("11")
        else:
            w.code("0").code("1").code("0").code("11")
            put_mvd_component(w, rng.randint(-3, 3), fcode)
            put_mvd_component(w, rng.randint(-3, 3), fcode)
    w.next_start_code()
    return w.bytes()


def p_vop_translation(layer, index, vector, rounding, fcode):
    """A P-VOP whose every macroblock has `vector` and no residual: the first
    macroblock codes it against a zero predictor, every other one has it as
    its predictor (all its candidates hold it)."""
    w = Bits()
    vop_header(w, layer, 1, index, rounding, (), fcode)
    for my in range(layer.mbh):
        for mx in range(layer.mbw):
            w.code("0").code("1").code("11")
            d = vector if (mx, my) == (0, 0) else (0, 0)
            put_mvd_component(w, d[0], fcode)
            put_mvd_component(w, d[1], fcode)
    w.next_start_code()
    return w.bytes()


def p_vop_not_coded(layer, index):
    w = Bits()
    vop_header(w, layer, 1, index, 0, ())
    for _ in range(layer.mbw * layer.mbh):
        w.code("1")
    w.next_start_code()
    return w.bytes()


ALL_SKIP = (1, 0, 0, 0)
MIXED = (4, 3, 3, 1)


def streams():
    """name -> (bytes, (width, height), compared with ffmpeg)."""
    out = {}

    def build(name, layer, vops, seed, ffmpeg):
        rng = random.Random(seed)
        data = layer.headers() + i_vop(layer, rng)
        for i, make in enumerate(vops, start=1):
            data += make(i, rng)
        out[name] = (data, (layer.width, layer.height), ffmpeg)

    def s(layer, traj, rounding, mix, sentinel=False):
        return lambda i, rng: s_vop(layer, i, traj, rounding, rng, mix, sentinel=sentinel)

    # 0 points: the GMC macroblocks copy the reference; the twin's P-VOPs
    # are not coded. The mixed stream has no reference decode: ffmpeg gives
    # 0-point GMC macroblocks the vector (-1, -1), not the identity's (0, 0).
    layer = Layer(112, 80, 0, 0)
    build("gmc0_copy", layer, [s(layer, (), 0, ALL_SKIP), s(layer, (), 1, ALL_SKIP)], 10, True)
    build("gmc0_mixed", layer, [s(layer, (), r, MIXED, True) for r in (0, 1, 0)], 11, False)
    twin = Layer(112, 80, 0, 0, gmc=False)
    build("gmc0_copy_twin", twin, [lambda i, rng: p_vop_not_coded(twin, i)] * 2, 10, True)

    # 1 point: translations by the trajectory's displacement (half samples),
    # at every accuracy, and at a size that is no multiple of 16; the twins'
    # P-VOPs give every macroblock that displacement as its vector.
    moves = [((5, -3), 0), ((-7, 2), 1), ((3, 6), 1), ((-12, -9), 0)]
    for accuracy, (w, h) in ((0, (112, 80)), (1, (112, 80)), (2, (120, 72)), (3, (112, 80))):
        layer = Layer(w, h, 1, accuracy)
        name = "gmc1_a%d%s" % (accuracy, "_odd" if w % 16 else "")
        build(name, layer, [s(layer, ((du, dv),), r, ALL_SKIP) for (du, dv), r in moves], 20, True)
        twin = Layer(w, h, 1, accuracy, gmc=False)
        build(name + "_twin", twin,
              [(lambda m: lambda i, rng: p_vop_translation(twin, i, m[0], m[1], 3))(m) for m in moves], 20, True)
    # With inter macroblocks predicted from the GMC vectors (ffmpeg's vectors
    # of 1-point GMC macroblocks at accuracy 0 are one low when negative).
    # (30, -41) lies beyond the f_code 1 range: the vector is limited to it.
    for accuracy in (1, 3):
        layer = Layer(112, 80, 1, accuracy)
        build("gmc1_a%d_mixed" % accuracy, layer, [s(layer, ((5, -3),), 0, MIXED), s(layer, ((-7, 2),), 1, MIXED),
                                                   s(layer, ((30, -41),), 0, MIXED)], 21 + accuracy, True)

    # 2 and 3 points: zooms, rotations and affine maps, with mixed
    # macroblocks, at accuracy 3 (xvid's; ffmpeg's warps of 2 and 3 points
    # at lower accuracies give samples outside the reference's range).
    layer = Layer(112, 80, 2, 3)
    build("gmc2_a3", layer, [s(layer, ((3, -2), (9, 7)), 0, MIXED), s(layer, ((-4, 1), (-12, 5)), 1, MIXED),
                             s(layer, ((0, 0), (20, -15)), 0, ALL_SKIP)], 30, True)
    layer = Layer(120, 72, 2, 3)
    build("gmc2_a3_odd", layer, [s(layer, ((6, 3), (-7, 11)), 1, MIXED), s(layer, ((-9, -2), (15, 4)), 0, MIXED)],
          31, True)
    layer = Layer(112, 80, 3, 3)
    build("gmc3_a3", layer, [s(layer, ((2, 1), (5, -3), (-4, 6)), 0, MIXED),
                             s(layer, ((-3, 2), (-6, 4), (7, 9)), 1, MIXED),
                             s(layer, ((40, -31), (61, 23), (-72, -49)), 0, MIXED)], 40, True)
    layer = Layer(120, 72, 3, 3)
    build("gmc3_a3_odd", layer, [s(layer, ((4, -1), (11, 3), (-2, -9)), 1, MIXED),
                                 s(layer, ((-5, 3), (-13, 8), (6, 14)), 0, ALL_SKIP),
                                 s(layer, ((1, 1), (3, -5), (9, 2)), 0, MIXED)], 41, True)
    layer = Layer(112, 80, 3, 3, qpel=True)
    build("gmc3_a3_qpel", layer, [s(layer, ((3, -2), (7, 4), (-5, 8)), 0, MIXED),
                                  s(layer, ((-6, 1), (10, -8), (4, -3)), 1, MIXED)], 42, True)
    # Video packets, with and without the header extension (which repeats
    # the trajectory).
    layer = Layer(112, 80, 3, 3, packets=True)
    build("gmc3_a3_packets", layer,
          [lambda i, rng: s_vop_packets(layer, i, ((2, 1), (5, -3), (-4, 6)), 0, rng, {9: 1, 20: 0, 27: 1}),
           lambda i, rng: s_vop_packets(layer, i, ((-3, 2), (-6, 4), (7, 9)), 1, rng, {7: 0, 16: 1})], 44, True)

    # Lower accuracies, without a reference decode (these and the others
    # without one end every S-VOP with a sentinel macroblock).
    layer = Layer(120, 72, 3, 1)
    build("gmc3_a1_odd", layer, [s(layer, ((4, -1), (11, 3), (-2, -9)), 1, MIXED, True),
                                 s(layer, ((-5, 3), (-13, 8), (6, 14)), 0, MIXED, True)], 43, False)

    # 4 points: perspective (ffmpeg refuses it; the unit tests cover it).
    layer = Layer(112, 80, 4, 3)
    build("gmc4_a3", layer, [s(layer, ((3, -2), (7, 4), (-5, 8), (6, -7)), 0, MIXED, True),
                             s(layer, ((-2, 5), (-9, 3), (4, -6), (-3, 8)), 1, MIXED, True)], 50, False)
    return out


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def ffmpeg_pictures(path, width, height):
    """ffmpeg's decode as a list of I420 pictures, or None when it fails."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.yuv")
        r = subprocess.run(["ffmpeg", "-v", "error", "-f", "m4v", "-i", path, "-f", "rawvideo",
                            "-pix_fmt", "yuv420p", "-y", out], capture_output=True, text=True)
        # It calls the trajectory of a video packet header "untested".
        errors = [l for l in r.stderr.splitlines()
                  if l.strip() and not l.endswith("] untested") and "Last message repeated" not in l]
        if r.returncode != 0 or errors or not os.path.exists(out):
            return None
        data = open(out, "rb").read()
    size = width * height + 2 * ((width + 1) // 2) * ((height + 1) // 2)
    if not data or len(data) % size:
        return None
    return [data[i:i + size] for i in range(0, len(data), size)]


def write():
    lines = ["# name\tpicture\tFNV-1a 64 digest of ffmpeg's I420 picture (make_gmc_streams.py)"]
    for name, (data, (w, h), compared) in sorted(streams().items()):
        path = os.path.join(HERE, name + ".m4v")
        with open(path, "wb") as f:
            f.write(data)
        if not compared:
            print("%s: %d bytes (no reference decode)" % (name, len(data)))
            continue
        pics = ffmpeg_pictures(path, w, h)
        if pics is None:
            sys.exit("%s: ffmpeg does not decode it" % name)
        for i, p in enumerate(pics):
            lines.append("%s\t%d\t%016x" % (name, i, fnv1a64(p)))
        print("%s: %d bytes, %d pictures" % (name, len(data), len(pics)))
    with open(os.path.join(HERE, "ffmpeg_digests.tsv"), "w") as f:
        f.write("\n".join(lines) + "\n")


def check(host):
    for name, (_, (w, h), compared) in sorted(streams().items()):
        path = os.path.join(HERE, name + ".m4v")
        ref = ffmpeg_pictures(path, w, h)
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "ours.yuv")
            subprocess.run([host, "-o", out, path], check=True)
            data = open(out, "rb").read()
        cw, ch = (w + 1) // 2, (h + 1) // 2
        size = w * h + 2 * cw * ch
        ours = [data[i:i + size] for i in range(0, len(data), size)]
        if ref is None:
            print("%s: %d pictures (ffmpeg does not decode it)" % (name, len(ours)))
            continue
        report = []
        for i, (a, b) in enumerate(zip(ours, ref)):
            planes = [(0, w, h), (w * h, cw, ch), (w * h + cw * ch, cw, ch)]
            for pname, (at, pw, ph) in zip("YUV", planes):
                diffs = [(k % pw, k // pw, a[at + k], b[at + k]) for k in range(pw * ph) if a[at + k] != b[at + k]]
                if diffs:
                    report.append("  picture %d %s: %d samples differ, first (x, y, ours, ffmpeg) %s"
                                  % (i, pname, len(diffs), diffs[0]))
        same = len(ours) == len(ref) and not report
        print("%s: %s%s (%d pictures, ffmpeg %d)" % (name, "same" if same else "DIFFERENT",
                                                     "" if compared else " [not compared]", len(ours), len(ref)))
        for line in report[:12]:
            print(line)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--check", metavar="HOST")
    opts = ap.parse_args()
    if opts.check:
        check(opts.check)
    else:
        write()


if __name__ == "__main__":
    main()
