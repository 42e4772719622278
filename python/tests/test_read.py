"""datamatrix2d.read: every image kind it takes, its options, its errors and its results."""

import concurrent.futures
import errno
import pathlib
import pickle

import numpy as np
import pytest
from PIL import Image

import datamatrix2d
from conftest import DATA, SAMPLE, SAMPLE_TEXT, corpus_images, encode, pil


def only_text(image, **options):
    symbols = datamatrix2d.read(image, **options)
    assert len(symbols) == 1, symbols
    return symbols[0].text


def luma(rgb):
    r, g, b = (rgb[..., k].astype(np.uint32) for k in range(3))
    return ((299 * r + 587 * g + 114 * b + 500) // 1000).astype(np.uint8)


def on_white(grey, alpha):
    grey = grey.astype(np.uint32)
    alpha = alpha.astype(np.uint32)
    return ((grey * alpha + 255 * (255 - alpha) + 127) // 255).astype(np.uint8)


# ---- Input kinds ----------------------------------------------------------------------------

def test_path_kinds_read_the_sample():
    for image in (str(SAMPLE), SAMPLE, pathlib.PurePath(SAMPLE)):
        assert only_text(image) == SAMPLE_TEXT


def test_sample_result_fields(sample_grey):
    (s,) = datamatrix2d.read(sample_grey)
    assert s.index == 0
    assert s.bytes == SAMPLE_TEXT.encode() and s.length == len(s.bytes)
    assert (s.rows, s.columns) == (22, 22)
    assert s.stage in ("first", "second", "third")
    assert s.identifier == "]d1"
    assert s.gs1 is None and s.eci == [] and s.structured_append is None
    assert s.mirrored is False and s.inverted is False and s.reader_programming is False
    assert isinstance(s.corrected, int) and s.corrected >= -1
    assert len(s.corners) == 4 and all(len(c) == 2 for c in s.corners)
    assert isinstance(s.center, tuple) and len(s.center) == 2
    assert 0 <= s.angle < 360
    h, w = sample_grey.shape
    assert all(0 <= x <= w and 0 <= y <= h for x, y in s.corners + [s.center])
    d = s.as_dict()
    assert list(d) == ["index", "bytes", "text", "length", "rows", "columns", "corners", "center",
                       "angle", "mirrored", "inverted", "stage", "identifier", "gs1", "eci",
                       "corrected", "structured_append", "reader_programming"]
    assert all(d[k] == getattr(s, k) for k in d)
    assert SAMPLE_TEXT in repr(s) and repr(s).startswith("Symbol(")
    assert pickle.loads(pickle.dumps(s)) == s


def test_corners_run_clockwise_from_the_finder_corner(sample_grey):
    # The sample is upright: the finder's corner (where the two solid edges meet) is bottom
    # left, and clockwise on screen (y down) goes up the left side next.
    (s,) = datamatrix2d.read(sample_grey)
    (x0, y0), (x1, y1), (x2, y2), (x3, y3) = s.corners
    assert x0 < x2 and y0 > y2  # bottom left, then the opposite corner top right
    assert y1 < y0 and abs(x1 - x0) < abs(y1 - y0)  # straight up the left side
    assert x3 > x0 and abs(y3 - y0) < abs(x3 - x0)  # bottom right


def test_arrays_of_any_layout_read_as_the_packed_array(sample_grey):
    h, w = sample_grey.shape
    padded = np.full((h, w + 13), 7, np.uint8)
    padded[:, :w] = sample_grey
    every_other = np.zeros((h, 2 * w), np.uint8)
    every_other[:, ::2] = sample_grey
    cases = {
        "padded rows": padded[:, :w],
        "column stride 2": every_other[:, ::2],
        "row stride 3": np.repeat(sample_grey, 3, axis=0)[::3],
        "fortran order": np.asfortranarray(sample_grey),
        "read-only": np.frombuffer(sample_grey.tobytes(), np.uint8).reshape(h, w),
        "h x w x 1": sample_grey[:, :, None],
        "memoryview": memoryview(np.ascontiguousarray(sample_grey)),
    }
    (expected,) = datamatrix2d.read(sample_grey)
    for name, array in cases.items():
        assert datamatrix2d.read(array) == [expected], name
        assert np.array_equal(datamatrix2d.to_grey(array), sample_grey), name


def test_negative_strides_turn_the_image(sample_grey):
    turned = datamatrix2d.read(sample_grey[::-1, ::-1])  # 180 degrees
    assert [s.text for s in turned] == [SAMPLE_TEXT] and not turned[0].mirrored
    (plain,) = datamatrix2d.read(sample_grey)
    assert abs((turned[0].angle - plain.angle) % 360 - 180) < 2


def test_rgb_and_rgba_arrays_use_the_loaders_weights():
    rng = np.random.default_rng(5)
    rgba = rng.integers(0, 256, size=(37, 41, 4), dtype=np.uint8)
    rgba[0, :4] = [[255, 0, 0, 255], [0, 255, 0, 255], [0, 0, 255, 0], [10, 20, 30, 128]]
    rgb = rgba[:, :, :3]  # a view with a channel stride of 1 but a pixel stride of 4
    assert np.array_equal(datamatrix2d.to_grey(rgb), luma(rgb))
    assert datamatrix2d.to_grey(rgb)[0, :2].tolist() == [76, 150]
    assert np.array_equal(datamatrix2d.to_grey(rgba), on_white(luma(rgba), rgba[..., 3]))
    assert datamatrix2d.to_grey(rgba)[0, 2] == 255  # transparent: white
    grey_alpha = rgba[:, :, 1::2]  # grey and alpha, channel stride 2
    assert np.array_equal(datamatrix2d.to_grey(grey_alpha),
                          on_white(grey_alpha[..., 0], grey_alpha[..., 1]))
    # Channels last in memory, rows flipped: strides in every direction.
    planar = np.moveaxis(np.ascontiguousarray(np.moveaxis(rgb, 2, 0)), 0, 2)[::-1]
    assert np.array_equal(datamatrix2d.to_grey(planar), luma(rgb[::-1]))


def test_colour_images_read_as_their_grey(sample_grey):
    # Blue ink on yellow paper: dark and light only through the weights.
    ink = sample_grey < 128
    rgb = np.where(ink[..., None], [[[20, 40, 200]]], [[[250, 230, 30]]]).astype(np.uint8)
    rgba = np.concatenate([rgb, np.full(ink.shape + (1,), 255, np.uint8)], axis=2)
    rgba[ink == False, 3] = 0  # noqa: E712 - transparent paper, composited on white
    assert only_text(rgb) == SAMPLE_TEXT
    assert only_text(rgba) == SAMPLE_TEXT
    assert datamatrix2d.read(rgb) == datamatrix2d.read(luma(rgb))


def test_pil_images_convert_as_the_loaders_do(sample_grey):
    rng = np.random.default_rng(9)
    rgba = rng.integers(0, 256, size=(23, 29, 4), dtype=np.uint8)
    grey16 = rng.integers(0, 65536, size=(23, 29), dtype=np.uint16)
    images = {
        "L": pil(rgba[..., 0]),
        "RGB": pil(rgba[..., :3]),
        "RGBA": pil(rgba),
        "LA": pil(rgba[..., :2]),
        "P": pil(rgba[..., :3]).quantize(16),
        "1": pil(rgba[..., 0]).convert("1"),
        "I;16": Image.fromarray(grey16, "I;16"),
    }
    for mode, image in images.items():
        assert image.mode == mode
        from_png = datamatrix2d.to_grey(encode(image, "PNG"))
        assert np.array_equal(datamatrix2d.to_grey(image), from_png), mode
    # Big-endian 16-bit samples (PIL writes no PNG of them): as the loader scales 16 bits.
    big = Image.frombytes("I;16B", (29, 23), grey16.astype(">u2").tobytes())
    scaled = ((grey16.astype(np.uint32) * 255 + 32895) >> 16).astype(np.uint8)
    assert np.array_equal(datamatrix2d.to_grey(big), scaled)
    assert np.array_equal(datamatrix2d.to_grey(images["I;16"]), scaled)
    # A palette with a transparent entry goes through RGBA, as the PNG loader's tRNS does.
    p = pil(rgba[..., :3]).quantize(16)
    p.info["transparency"] = 3
    assert np.array_equal(datamatrix2d.to_grey(p), datamatrix2d.to_grey(encode(p, "PNG")))
    assert datamatrix2d.to_grey(p)[np.array(p) == 3].min() == 255
    sample = Image.open(SAMPLE)
    assert only_text(sample) == SAMPLE_TEXT
    assert only_text(sample.convert("RGB")) == SAMPLE_TEXT


def test_file_bytes_of_each_format(sample_grey):
    image = pil(sample_grey)
    files = {
        "png": SAMPLE.read_bytes(),
        "pgm": (SAMPLE.parent / "sample.pgm").read_bytes(),
        "ppm": encode(image.convert("RGB"), "PPM"),
        "jpeg": encode(image, "JPEG", quality=95),
        "colour jpeg": encode(image.convert("RGB"), "JPEG", quality=95),
    }
    assert files["pgm"].startswith(b"P5") and files["ppm"].startswith(b"P6")
    for name, data in files.items():
        assert only_text(data) == SAMPLE_TEXT, name
        assert only_text(bytearray(data)) == SAMPLE_TEXT, name
    assert np.array_equal(datamatrix2d.to_grey(files["ppm"]), sample_grey)


def test_path_and_bytes_give_the_same_result(tmp_path):
    for f in corpus_images()[::7]:
        assert datamatrix2d.read(f) == datamatrix2d.read(f.read_bytes()), f
    odd = tmp_path / "-"  # a file named "-" is a file, not standard input
    odd.write_bytes(SAMPLE.read_bytes())
    assert only_text(str(odd)) == SAMPLE_TEXT


# ---- Options --------------------------------------------------------------------------------

def test_shapes_and_stages(sample_grey):
    assert datamatrix2d.read(sample_grey, shapes="rectangle,dmre") == []
    for shapes in ("square", ["square"], ("dmre", "square"), "all", "square, rectangle"):
        assert only_text(sample_grey, shapes=shapes) == SAMPLE_TEXT
    for stage in ("first", "second"):
        (s,) = datamatrix2d.read(sample_grey, stages=[stage])
        assert s.stage == stage and s.text == SAMPLE_TEXT


def test_polarity_and_inversion(sample_grey):
    inverted = 255 - sample_grey
    assert datamatrix2d.read(sample_grey, polarity="light") == []
    assert datamatrix2d.read(inverted, polarity="dark") == []
    (s,) = datamatrix2d.read(sample_grey, polarity="dark")
    assert not s.inverted
    for polarity in ("light", "both"):
        (s,) = datamatrix2d.read(inverted, polarity=polarity)
        assert s.inverted and s.text == SAMPLE_TEXT


def test_mirrored_option(sample_grey):
    mirror = np.ascontiguousarray(sample_grey[:, ::-1])
    assert datamatrix2d.read(mirror, mirrored=False) == []
    (s,) = datamatrix2d.read(sample_grey, mirrored=False)
    assert not s.mirrored
    assert datamatrix2d.read(sample_grey.T, mirrored=False) == []
    # Mirrored left to right by a negative stride, and about the diagonal by a transposed view.
    for view in (sample_grey[:, ::-1], sample_grey.T, mirror):
        (s,) = datamatrix2d.read(view, mirrored=True)
        assert s.mirrored and s.text == SAMPLE_TEXT


def test_max_symbols_and_several_symbols(sample_grey):
    two = np.hstack([sample_grey, sample_grey])
    assert len(datamatrix2d.read(two, max_symbols=1)) == 1
    symbols = datamatrix2d.read(two)
    assert [s.text for s in symbols] == [SAMPLE_TEXT] * 2
    assert [s.index for s in symbols] == [0, 1]
    xs = sorted(s.center[0] for s in symbols)
    w = sample_grey.shape[1]
    assert xs[0] < w < xs[1]
    assert len(datamatrix2d.read(two, max_symbols=0)) == 2


def test_timeout_and_image_is_symbol_are_taken(sample_grey):
    result = datamatrix2d.read_result(sample_grey, timeout_ms=60000)
    assert result.status == "decoded" and [s.text for s in result.symbols] == [SAMPLE_TEXT]
    assert result.milliseconds >= 0
    assert datamatrix2d.read_result(np.full((50, 50), 255, np.uint8)).status == "not-found"
    # The symbol alone, cut at its outer edges.
    (s,) = datamatrix2d.read(sample_grey)
    xs = [x for x, _ in s.corners]
    ys = [y for _, y in s.corners]
    cut = sample_grey[int(round(min(ys))):int(round(max(ys))),
                      int(round(min(xs))):int(round(max(xs)))]
    (s,) = datamatrix2d.read(cut, image_is_symbol=True)
    assert s.text == SAMPLE_TEXT


@pytest.mark.parametrize("options, error, words", [
    ({"shapes": "circle"}, ValueError, "'circle'"),
    ({"shapes": ""}, ValueError, "shapes"),
    ({"shapes": []}, ValueError, "shapes"),
    ({"shapes": 3}, TypeError, "shapes"),
    ({"shapes": ["square", 1]}, TypeError, "shapes"),
    ({"stages": "first,fourth"}, ValueError, "'fourth'"),
    ({"polarity": "grey"}, ValueError, "'grey'"),
    ({"polarity": 1}, TypeError, "polarity"),
    ({"mirrored": "yes"}, TypeError, "mirrored"),
    ({"image_is_symbol": 1}, TypeError, "image_is_symbol"),
    ({"max_symbols": -1}, ValueError, "max_symbols"),
    ({"max_symbols": 1.5}, TypeError, "max_symbols"),
    ({"timeout_ms": 2 ** 31}, ValueError, "timeout_ms"),
    ({"timeout_ms": True}, TypeError, "timeout_ms"),
    ({"colour": "blue"}, TypeError, "'colour'"),
])
def test_bad_options(sample_grey, options, error, words):
    for function in (datamatrix2d.read, datamatrix2d.read_result):
        with pytest.raises(error, match=words):
            function(sample_grey, **options)


# ---- Errors ---------------------------------------------------------------------------------

@pytest.mark.parametrize("image, error, words", [
    (np.zeros((20, 20), np.float64), ValueError, "uint8.*float64"),
    (np.zeros((20, 20), np.uint16), ValueError, "uint16"),
    (np.zeros((2, 20, 20, 3), np.uint8), ValueError, "dimensions"),
    (np.zeros(400, np.uint8), ValueError, "dimensions"),
    (np.zeros((20, 20, 5), np.uint8), ValueError, "third dimension"),
    (np.zeros((0, 20), np.uint8), ValueError, "empty"),
    (np.zeros((20, 0, 3), np.uint8), ValueError, "empty"),
    ([[0, 255], [255, 0]], TypeError, "list"),
    (None, TypeError, "NoneType"),
    (b"", ValueError, "bytes"),
    (b"GIF89a" + bytes(40), ValueError, "bytes"),
    (SAMPLE.read_bytes()[:200], ValueError, "bytes"),
    (b"P5 100000 100000 255\n" + bytes(10), ValueError, "limit|pixels|large"),
])
def test_bad_images(image, error, words):
    with pytest.raises(error, match=words):
        datamatrix2d.read(image)


def test_files_that_cannot_be_read(tmp_path):
    missing = tmp_path / "missing.png"
    with pytest.raises(FileNotFoundError) as caught:
        datamatrix2d.read(missing)
    assert caught.value.errno == errno.ENOENT and caught.value.filename == str(missing)
    with pytest.raises(IsADirectoryError):
        datamatrix2d.read(str(tmp_path))
    text = tmp_path / "notes.png"
    text.write_text("not an image")
    with pytest.raises(ValueError, match="notes.png: "):
        datamatrix2d.read(text)
    with pytest.raises(ValueError, match="mode 'F'"):
        datamatrix2d.read(Image.new("F", (30, 30)))


# ---- Result fields through the symbol's meaning ---------------------------------------------

# Drawn by zint (see data/README.md); a reader that reports what the data says gives these.
MEANINGS = [
    ("gs1.png", "gs1", "(01)09501101530003(17)250101(10)AB12"),
    # zint takes the file id as two three-digit halves: 1001 is 001 001, file id 1.
    ("sa.png", "structured_append", (2, 3, 1)),
    ("rp.png", "reader_programming", True),
    ("eci.png", "eci", [{"position": 0, "number": 26}]),
]


@pytest.mark.parametrize("name, field, value", MEANINGS)
def test_meaning_fields(name, field, value):
    symbols = datamatrix2d.read(DATA / name)
    assert symbols, name
    assert getattr(symbols[0], field) == value


# ---- Threads --------------------------------------------------------------------------------

def test_threads_read_the_corpus_as_one_thread_does():
    images = corpus_images()
    arrays = [datamatrix2d.to_grey(f) for f in images]
    one = [[s.as_dict() for s in datamatrix2d.read(a)] for a in arrays]
    assert any(one), "nothing in the corpus decoded"
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        # Paths and arrays, each image four times, all at once.
        jobs = [pool.submit(datamatrix2d.read, a if k % 2 else f)
                for k in range(4) for f, a in zip(images, arrays)]
        many = [[s.as_dict() for s in job.result()] for job in jobs]
    assert many == one * 4


# ---- Memory ---------------------------------------------------------------------------------

MEMORY_CHILD = r"""
import resource, sys
import numpy as np
import datamatrix2d

def limit(extra_mb):
    with open("/proc/self/status") as f:
        size = next(int(l.split()[1]) for l in f if l.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (size + (extra_mb << 20), resource.RLIM_INFINITY))

big = np.full((12000, 12000), 255, np.uint8)  # 144 MB, packed: handed to the reader as it is
view = np.broadcast_to(np.uint8(255), (20000, 20000))  # 400 MB to copy, none held
limit(64)
for name, image in (("copy", view), ("reader", big)):
    try:
        datamatrix2d.read(image)
        print(name, "no error")
    except MemoryError as e:
        print(name, "MemoryError", e)
"""


def test_memory_running_out_is_a_memory_error():
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", MEMORY_CHILD], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == \
        "copy MemoryError out of memory converting an image of 20000 x 20000 pixels to grey"
    assert lines[1] == "reader MemoryError out of memory reading an image of 12000 x 12000 pixels"
