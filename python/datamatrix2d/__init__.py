"""datamatrix2d: reads Data Matrix (ECC200) symbols in images.

    >>> import datamatrix2d
    >>> for symbol in datamatrix2d.read("samples/sample.png"):
    ...     print(symbol.text, symbol.rows, symbol.columns, symbol.corners)

read() takes a numpy array (grey, RGB or RGBA, any strides), a PIL image, a path or the
bytes of a PNG, JPEG, PGM or PPM file, and returns a list of Symbol, one per symbol found.
read_result() also tells whether the time budget ran out and how long the read took.
datamatrix2d.batch reads many files at once, on local processes or a Dask cluster.

The decoding runs without the GIL, so threads read at once.
"""

from . import _datamatrix2d
from ._datamatrix2d import Result, Symbol, __version__, to_grey

__all__ = ["read", "read_result", "to_grey", "Symbol", "Result", "__version__"]


def _doc(function):
    # pybind11 puts its own signature line first; the Python signature says it better.
    lines = function.__doc__.splitlines()
    return "\n".join(lines[1:]).strip("\n") if lines and lines[0].startswith(function.__name__) \
        else function.__doc__


# Python-level wrappers so that help() and inspect.signature() show the real signature and an
# unknown keyword gets Python's own message naming it.
def read(image, *, shapes="square,rectangle,dmre", polarity="both", mirrored=True,
         stages="first,second,third", max_symbols=0, timeout_ms=0, image_is_symbol=False):
    return _datamatrix2d.read(image, shapes=shapes, polarity=polarity, mirrored=mirrored,
                              stages=stages, max_symbols=max_symbols, timeout_ms=timeout_ms,
                              image_is_symbol=image_is_symbol)


def read_result(image, *, shapes="square,rectangle,dmre", polarity="both", mirrored=True,
                stages="first,second,third", max_symbols=0, timeout_ms=0,
                image_is_symbol=False):
    return _datamatrix2d.read_result(image, shapes=shapes, polarity=polarity, mirrored=mirrored,
                                     stages=stages, max_symbols=max_symbols,
                                     timeout_ms=timeout_ms, image_is_symbol=image_is_symbol)


read.__doc__ = _doc(_datamatrix2d.read)
read_result.__doc__ = _doc(_datamatrix2d.read_result)

# help() and pickle name the classes by the package, which is where users import them from.
Symbol.__module__ = __name__
Result.__module__ = __name__
