import io
import os
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

ROOT = Path(__file__).resolve().parents[2]
SAMPLE = ROOT / "samples" / "sample.png"
SAMPLE_TEXT = (ROOT / "samples" / "sample.txt").read_text().rstrip("\n")
DATA = Path(__file__).resolve().parent / "data"
CORPUS = Path(os.environ.get("DM_CORPUS", ROOT.parent.parent / "shared" / "corpus"))
if not CORPUS.is_dir():
    CORPUS = Path("/work/shared/corpus")


def corpus_images():
    if not CORPUS.is_dir():
        pytest.skip("the image corpus is not at %s (DM_CORPUS names it)" % CORPUS)
    found = sorted(p for p in CORPUS.rglob("*")
                   if p.suffix.lower() in (".png", ".jpg", ".jpeg", ".pgm", ".ppm"))
    assert found, "no images in %s" % CORPUS
    return found


@pytest.fixture(scope="session")
def sample_grey():
    """The sample as the project's PNG loader makes it grey."""
    import datamatrix2d

    return datamatrix2d.to_grey(str(SAMPLE))


def encode(image, fmt, **params):
    out = io.BytesIO()
    image.save(out, format=fmt, **params)
    return out.getvalue()


def pil(array):
    return Image.fromarray(np.ascontiguousarray(array))
