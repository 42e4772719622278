// datamatrix2d._datamatrix2d: the reader API for Python. Every image kind a Python program is
// likely to hold (a numpy array of any layout, a PIL image, a path, the bytes of an image file)
// becomes the 8-bit grey image the reader takes, with the same luma weights and alpha handling
// as the tools' loaders, so that an image reads the same here as with dmread. The decode itself
// runs without the GIL: threads of one interpreter read at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "datamatrix2d/reader.hpp"
#include "tools/imageio/imageio.h"

namespace py = pybind11;

namespace {

// A Python MemoryError with a message; pybind11 has no class of its own for it.
[[noreturn]] void ThrowMemoryError(const std::string& message) {
  // The constructor of error_already_set picks up the pending Python error, so the error must be
  // set first. Both steps touch the interpreter, so callers must hold the GIL.
  PyErr_SetString(PyExc_MemoryError, message.c_str());
  throw py::error_already_set();
}

// ---- Options --------------------------------------------------------------------------------

// A set of names given as "a,b,c" or as an iterable of names, as a bit mask.
template <std::size_t N>
unsigned ParseNameSet(const char* option, py::handle value,
                      const std::array<std::pair<const char*, unsigned>, N>& names, unsigned all) {
  // Works in two passes: the value is first cut into separate names, then each name is trimmed and
  // looked up. An empty piece counts as a name, so "square,,dmre" fails on its middle item and an
  // empty string fails on its single one.
  std::vector<std::string> items;
  // A str is itself iterable, character by character, so it has to be recognised before the
  // general case. Bytes are iterable too but yield ints, and are turned away by type instead.
  if (py::isinstance<py::str>(value)) {
    const std::string text = value.cast<std::string>();
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = text.find(',', start);
      // For "a,b" the first comma is at 1, which gives substr(0, 1) = "a" and a new start of 2.
      // The next search finds no comma, and a length of npos takes everything left, "b".
      items.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
      if (comma == std::string::npos) {
        break;
      }
      start = comma + 1;
    }
  } else if (py::isinstance<py::iterable>(value) && !py::isinstance<py::bytes>(value)) {
    for (py::handle item : value) {
      if (!py::isinstance<py::str>(item)) {
        throw py::type_error(std::string(option) + ": each item must be a str, not " +
                             std::string(py::str(py::type::of(item).attr("__name__"))));
      }
      items.push_back(item.cast<std::string>());
    }
  } else {
    throw py::type_error(std::string(option) +
                         " must be a comma-separated str or a list of str, not " +
                         std::string(py::str(py::type::of(value).attr("__name__"))));
  }
  std::string known;
  for (const auto& [name, bit] : names) {
    known += known.empty() ? "" : ", ";
    known += name;
  }
  unsigned mask = 0;
  // The item is a copy because it is trimmed in place. The loop does not stop at a match or at
  // "all", so a misspelt name later in the set is still reported.
  for (std::string item : items) {
    // Spaces around the commas of "square, rectangle" are what a person types.
    const std::size_t first = item.find_first_not_of(" \t");
    const std::size_t last = item.find_last_not_of(" \t");
    item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
    if (item == "all") {
      mask |= all;
      continue;
    }
    bool found = false;
    for (const auto& [name, bit] : names) {
      if (item == name) {
        mask |= bit;
        found = true;
      }
    }
    if (!found) {
      throw py::value_error(std::string(option) + ": '" + item + "' is not one of " + known +
                            " (or all)");
    }
  }
  // An empty list or other empty iterable ends up here: it passes the loop above without an error
  // and leaves no bit set.
  if (mask == 0) {
    throw py::value_error(std::string(option) + ": name at least one of " + known);
  }
  return mask;
}

// Takes True and False alone. The ints 1 and 0, None and strings raise TypeError rather than being
// judged by their truth value.
bool ParseBool(const char* option, py::handle value) {
  if (!py::isinstance<py::bool_>(value)) {
    throw py::type_error(std::string(option) + " must be True or False, not " +
                         std::string(py::str(py::type::of(value).attr("__name__"))));
  }
  return value.cast<bool>();
}

std::int32_t ParseCount(const char* option, py::handle value) {
  // In Python bool is a subclass of int, so without the first test max_symbols=True would pass as
  // 1.
  if (py::isinstance<py::bool_>(value) || !py::isinstance<py::int_>(value)) {
    throw py::type_error(std::string(option) + " must be an int, not " +
                         std::string(py::str(py::type::of(value).attr("__name__"))));
  }
  // The range is checked on Python ints, which have no upper limit. A value such as 2**40
  // therefore gets the ValueError with its range, and the cast below cannot overflow.
  const py::int_ number = py::reinterpret_borrow<py::int_>(value);
  if (number < py::int_(0) || number > py::int_(std::numeric_limits<std::int32_t>::max())) {
    throw py::value_error(std::string(option) + " must be from 0 to " +
                          std::to_string(std::numeric_limits<std::int32_t>::max()) + ", not " +
                          std::string(py::str(value)));
  }
  return number.cast<std::int32_t>();
}

// The options are checked one after another and the first bad one raises, so with several mistakes
// the caller sees the earliest in this order. The names passed as text are the Python keywords,
// since they appear in the messages.
datamatrix2d::Options ParseOptions(py::handle shapes, py::handle polarity, py::handle mirrored,
                                   py::handle stages, py::handle maxSymbols, py::handle timeoutMs,
                                   py::handle imageIsSymbol) {
  static constexpr std::array<std::pair<const char*, unsigned>, 3> kShapes{
      {{"square", DM2D_SHAPE_SQUARE},
       {"rectangle", DM2D_SHAPE_RECTANGLE},
       {"dmre", DM2D_SHAPE_DMRE}}};
  static constexpr std::array<std::pair<const char*, unsigned>, 3> kStages{
      {{"first", DM2D_STAGE_FIRST}, {"second", DM2D_STAGE_SECOND}, {"third", DM2D_STAGE_THIRD}}};
  datamatrix2d::Options o;
  o.shapes = ParseNameSet("shapes", shapes, kShapes, DM2D_SHAPE_ALL);
  // Polarity is a single word, matched exactly. Unlike shapes and stages it takes no list and no
  // surrounding spaces, and both directions are asked for with "both", not "dark,light".
  if (!py::isinstance<py::str>(polarity)) {
    throw py::type_error("polarity must be a str, not " +
                         std::string(py::str(py::type::of(polarity).attr("__name__"))));
  }
  const std::string p = polarity.cast<std::string>();
  if (p == "dark") {
    o.polarity = DM2D_POLARITY_DARK;
  } else if (p == "light") {
    o.polarity = DM2D_POLARITY_LIGHT;
  } else if (p == "both") {
    o.polarity = DM2D_POLARITY_BOTH;
  } else {
    throw py::value_error("polarity: '" + p + "' is not dark, light or both");
  }
  o.tryMirrored = ParseBool("mirrored", mirrored);
  o.stages = ParseNameSet("stages", stages, kStages, DM2D_STAGE_ALL);
  o.maxSymbols = ParseCount("max_symbols", maxSymbols);
  o.timeoutMs = ParseCount("timeout_ms", timeoutMs);
  o.imageIsSymbol = ParseBool("image_is_symbol", imageIsSymbol);
  return o;
}

// ---- Images ---------------------------------------------------------------------------------

// The grey image handed to the reader: either pixels the caller's object holds (kept alive by
// `owner`) or a buffer of our own.
struct Grey {
  // The pixels pointer leads into own or into memory that owner keeps alive. Moving a Grey keeps
  // it valid, because a moved vector keeps its buffer, but a copy would still point into the
  // original's buffer. As owner is a Python reference, a Grey must be destroyed with the GIL held.
  int width = 0;
  int height = 0;
  // Bytes from one row to the next, at least the width. It is 64 bits wide so that row offsets
  // computed from it do not wrap in int.
  std::int64_t stride = 0;
  const std::uint8_t* pixels = nullptr;
  std::vector<std::uint8_t> own;
  py::object owner;
};

std::string TypeName(py::handle object) {
  return py::str(py::type::of(object).attr("__name__"));
}

void CheckSize(py::ssize_t width, py::ssize_t height) {
  if (width <= 0 || height <= 0) {
    throw py::value_error("the image is empty (" + std::to_string(width) + " x " +
                          std::to_string(height) + " pixels)");
  }
  // Keeps width * height within a 32-bit int without computing the product, which could overflow.
  // The division needs the height to be positive, as the test above ensures. For 50000 x 50000 the
  // quotient is 42949, so the width is too large; for 46340 x 46340 it is 46341 and the image
  // passes.
  if (width > std::numeric_limits<std::int32_t>::max() ||
      height > std::numeric_limits<std::int32_t>::max() ||
      width > std::numeric_limits<std::int32_t>::max() / height) {
    throw py::value_error("the image of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels is too large for the reader");
  }
}

// The 16-bit samples of PIL's "I;16" modes brought to 8 bits as the PNG loader does.
std::uint8_t From16(std::uint32_t v) {
  // Scales by 255 / 65535 with rounding, in integers. 65535 gives 16744320 >> 16 = 255 and 32768
  // gives 8388735 >> 16 = 128. At the low end 128 still gives 0 and 129 gives 1. The largest sum
  // fits easily in 32 bits.
  return static_cast<std::uint8_t>((v * 255u + 32895u) >> 16);
}

// A 2-D (grey) or 3-D (grey, grey+alpha, RGB, RGBA) uint8 array of any strides; with
// `allowWide`, the native uint16 samples of PIL's 16-bit grey modes.
Grey FromArray(const py::array& array, bool allowWide = false) {
  // Checks the type and shape first, then either borrows the array's memory or converts it to
  // packed grey rows. The result is the same to the reader; the difference lies in which member of
  // Grey holds the pixels.
  const py::dtype dtype = array.dtype();
  // Two-byte samples pass only when the caller allows them, which FromPil does. A uint16 array
  // given directly by the user falls to the error below, whose message names its dtype.
  const bool wide = allowWide && dtype.kind() == 'u' && dtype.itemsize() == 2;
  if (!(dtype.kind() == 'u' && dtype.itemsize() == 1) && !wide) {
    throw py::value_error("the image array must be of dtype uint8, not " +
                          dtype.attr("name").cast<std::string>());
  }
  const py::ssize_t ndim = array.ndim();
  if (ndim != 2 && ndim != 3) {
    throw py::value_error("the image array must have 2 dimensions (grey) or 3 (colour), not " +
                          std::to_string(ndim));
  }
  // Arrays are indexed row first, so shape(0) is the height. A 2-D array is treated as having one
  // channel, which lets the same loop serve both kinds.
  const py::ssize_t height = array.shape(0);
  const py::ssize_t width = array.shape(1);
  const py::ssize_t channels = ndim == 3 ? array.shape(2) : 1;
  if (channels < 1 || channels > 4) {
    throw py::value_error(
        "the image array's third dimension must be 1 (grey), 2 (grey and "
        "alpha), 3 (RGB) or 4 (RGBA), not " +
        std::to_string(channels));
  }
  // Must come before the casts to int below, which would otherwise cut off a large dimension.
  CheckSize(width, height);
  Grey grey;
  grey.width = static_cast<int>(width);
  grey.height = static_cast<int>(height);
  // Strides are in bytes and belong to the view, not to the shape. A flipped view has a negative
  // one and a broadcast view may have 0, so they must stay signed and cannot be derived from the
  // width.
  const py::ssize_t s0 = array.strides(0);
  const py::ssize_t s1 = array.strides(1);
  const py::ssize_t s2 = ndim == 3 ? array.strides(2) : 0;
  const auto* base = static_cast<const std::uint8_t*>(array.data());
  // A crop 640 wide out of a 1920 wide grey array has s1 = 1 and s0 = 1920 and is borrowed without
  // a copy. Transposed, flipped or column-skipping views fail one of these tests and are converted
  // instead. The upper bound on s0 is there because ReadImage passes the stride on as an int.
  if (!wide && channels == 1 && s1 == 1 && s0 >= width &&
      s0 <= std::numeric_limits<std::int32_t>::max()) {
    // Rows of packed pixels, whatever the gap between them: the reader takes them as they are.
    grey.pixels = base;
    grey.stride = s0;
    // Holds a reference to the array, since the pixels remain its memory. Without it a temporary
    // array, such as the one FromPil makes, would be freed before the reader ran.
    grey.owner = array;
    return grey;
  }
  // The buffer is allocated while the GIL is still held, because the failure path raises a Python
  // exception.
  try {
    grey.own.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  } catch (const std::bad_alloc&) {
    ThrowMemoryError("out of memory converting an image of " + std::to_string(width) + " x " +
                     std::to_string(height) + " pixels to grey");
  }
  {
    // Nothing inside this block may touch a Python object: the loop uses the raw base pointer and
    // the strides fetched above. The GIL is taken again when the block ends, before the Grey is
    // returned.
    py::gil_scoped_release release;
    std::uint8_t* out = grey.own.data();
    for (py::ssize_t y = 0; y < height; ++y) {
      // For an image flipped top to bottom, base points at the last row in memory and s0 is
      // negative, so a growing y walks backwards through the buffer.
      const std::uint8_t* row = base + y * s0;
      for (py::ssize_t x = 0; x < width; ++x, ++out) {
        const std::uint8_t* p = row + x * s1;
        unsigned c[4] = {0, 0, 0, 0};
        for (py::ssize_t k = 0; k < channels; ++k) {
          const std::uint8_t* q = p + k * s2;
          if (wide) {
            // An arbitrary stride can put a sample on an odd address, so it is copied out rather
            // than read through a uint16 pointer.
            std::uint16_t v;
            std::memcpy(&v, q, sizeof v);  // native order: the array's dtype is native
            c[k] = From16(v);
          } else {
            c[k] = *q;
          }
        }
        // Alpha is the last channel: c[1] beside grey and c[3] beside RGB. The earlier check
        // limits channels to 1 to 4, so the default case is exactly RGBA.
        switch (channels) {
          case 1:
            *out = static_cast<std::uint8_t>(c[0]);
            break;
          case 2:
            *out = dm::imageio::OnWhite(c[0], c[1]);
            break;
          case 3:
            *out = dm::imageio::Luma(c[0], c[1], c[2]);
            break;
          default:
            *out = dm::imageio::OnWhite(dm::imageio::Luma(c[0], c[1], c[2]), c[3]);
            break;
        }
      }
    }
  }
  // Set only after the resize, when the buffer has its final address. The converted rows are
  // packed, so the stride is the width whatever the array's strides were.
  grey.pixels = grey.own.data();
  grey.stride = width;
  return grey;
}

// The encoded bytes of a PNG, JPEG, PGM or PPM file, through the tools' loaders.
Grey FromEncoded(const std::uint8_t* data, std::size_t size, const std::string& what) {
  // Decodes a whole file image held in memory. The input is needed only during the call, since the
  // result owns its pixels. The last argument names the source, a path or a phrase, and starts
  // each error message.
  Grey grey;
  dm::imageio::GrayImage image;
  std::string error;
  bool ok;
  {
    // The input is read without the GIL, so it must be memory that no other Python thread can
    // change or free: an immutable bytes object that somebody holds, or a private copy.
    py::gil_scoped_release release;
    ok = dm::imageio::LoadImage(data, size, &image, &error, dm::imageio::LoadLimits{});
  }
  if (!ok) {
    // The loader reports its failures as text alone, so running out of memory is recognised by its
    // wording. If that phrase changes in the loader, this case turns into a ValueError.
    if (error.find("out of memory") != std::string::npos) {
      ThrowMemoryError(what + ": " + error);
    }
    throw py::value_error(what + ": " + error);
  }
  grey.width = image.width;
  grey.height = image.height;
  grey.stride = image.width;
  // The pixel buffer is taken over without a copy. The pointer has to be set after the move, from
  // the vector that now owns it.
  grey.own = std::move(image.pixels);
  grey.pixels = grey.own.data();
  return grey;
}

Grey FromPath(py::handle path) {
  // os.fspath accepts a str or an os.PathLike and raises TypeError for other things. A PathLike
  // may also yield bytes, which are decoded with the file system's encoding so that the name can
  // be shown in messages.
  const py::module_ os = py::module_::import("os");
  py::object name = os.attr("fspath")(path);
  if (py::isinstance<py::bytes>(name)) {
    name = os.attr("fsdecode")(name);
  }
  const std::string shown = name.cast<std::string>();
  // Python's own open() raises the OSError subclass that fits (FileNotFoundError,
  // IsADirectoryError, PermissionError) with the file name; "-" is a file here, not stdin.
  const py::object file = py::module_::import("io").attr("open")(name, "rb");
  py::bytes contents;
  try {
    // The size is asked of the open file, not of the path, so it belongs to the very file that is
    // read. A regular file over the limit is refused before its contents are loaded.
    const py::int_ size = os.attr("fstat")(file.attr("fileno")()).attr("st_size");
    if (size > py::int_(dm::imageio::kMaxFileBytes)) {
      throw py::value_error(shown + ": file is larger than the limit of " +
                            std::to_string(dm::imageio::kMaxFileBytes >> 20) + " MiB");
    }
    // A pipe or device reports no size: read one byte past the limit to see it exceeded.
    contents = file.attr("read")(dm::imageio::kMaxFileBytes + 1);
  } catch (...) {
    // Closes the file on each way out of the block, the size error above included, and then lets
    // the original exception go on unchanged.
    file.attr("close")();
    throw;
  }
  file.attr("close")();
  // The view points into the bytes object, which lives until this function returns and so outlasts
  // the decoding below.
  std::string_view view = contents;
  if (view.size() > dm::imageio::kMaxFileBytes) {
    throw py::value_error(shown + ": file is larger than the limit of " +
                          std::to_string(dm::imageio::kMaxFileBytes >> 20) + " MiB");
  }
  return FromEncoded(reinterpret_cast<const std::uint8_t*>(view.data()), view.size(), shown);
}

// Looks PIL up among the modules already loaded instead of importing it. The package thus works
// without PIL, and passing a numpy array does not cause it to be loaded.
bool IsPilImage(py::handle image) {
  const py::dict modules = py::module_::import("sys").attr("modules");
  if (!modules.contains("PIL.Image")) {
    return false;  // no PIL image can exist before PIL.Image is imported
  }
  return py::isinstance(image, modules["PIL.Image"].attr("Image"));
}

Grey FromPil(py::handle image) {
  const std::string mode = image.attr("mode").cast<std::string>();
  py::object converted;
  // rfind with position 0 is a prefix test, so it covers "I;16" and variants such as "I;16B".
  // These modes go to numpy as they are, because a conversion here would lose the 16-bit samples
  // that FromArray scales itself.
  if (mode == "L" || mode == "RGB" || mode == "RGBA" || mode.rfind("I;16", 0) == 0) {
    converted = py::reinterpret_borrow<py::object>(image);
  } else if (mode == "I" || mode == "F") {
    // 32-bit integer or float samples have no fixed range to scale from, and converting to
    // "L" would clip them.
    throw py::value_error("a PIL image of mode '" + mode +
                          "' has samples of no fixed range; convert it to 'L' first");
  } else if (mode == "LA" || mode == "La" || mode == "PA" || mode == "RGBa" ||
             (mode == "P" && py::dict(image.attr("info")).contains("transparency"))) {
    // These modes carry transparency, in a palette image through its info entry. Going through
    // RGBA keeps the alpha, so FromArray can composite on white; plain RGB would drop it and show
    // whatever colour lies under the transparent pixels.
    converted = image.attr("convert")("RGBA");
  } else {
    // Covers the remaining modes, for example "1", "CMYK" and "P" without transparency. A bilevel
    // image in particular would come out of numpy as a bool array, which FromArray refuses.
    converted = image.attr("convert")("RGB");
  }
  py::array array = py::module_::import("numpy").attr("asarray")(converted);
  // "I;16B" comes as big-endian ">u2": the conversion reads native samples.
  if (mode.rfind("I;16", 0) == 0 && array.dtype().kind() == 'u' && array.dtype().itemsize() == 2 &&
      !array.dtype().attr("isnative").cast<bool>()) {
    array = array.attr("astype")("=u2");
  }
  return FromArray(array, true);
}

// Picks the loader by the object's type, and the order matters. Bytes and bytearray also offer the
// buffer protocol, so they must be taken as encoded files before the last test would treat them as
// arrays. A memoryview is not among them: it is viewed as an array, and over a file's bytes it is
// refused as one-dimensional.
Grey ToGrey(py::handle image) {
  if (py::isinstance<py::bytes>(image)) {
    // No copy is needed here: a bytes object cannot change, and the caller's reference keeps it
    // alive while the loader runs without the GIL.
    const std::string_view view = py::reinterpret_borrow<py::bytes>(image);
    Grey grey = FromEncoded(reinterpret_cast<const std::uint8_t*>(view.data()), view.size(),
                            "the image bytes");
    return grey;
  }
  if (py::isinstance<py::bytearray>(image)) {
    // Another thread may resize a bytearray while the GIL is released: decode a copy.
    const char* data = PyByteArray_AsString(image.ptr());
    const std::string copy(data, static_cast<std::size_t>(PyByteArray_Size(image.ptr())));
    return FromEncoded(reinterpret_cast<const std::uint8_t*>(copy.data()), copy.size(),
                       "the image bytes");
  }
  if (py::isinstance<py::str>(image) || py::hasattr(image, "__fspath__")) {
    return FromPath(image);
  }
  if (IsPilImage(image)) {
    return FromPil(image);
  }
  if (py::isinstance<py::array>(image) || PyObject_CheckBuffer(image.ptr())) {
    // ensure returns an empty handle and clears the Python error when numpy cannot make an array,
    // so the failure is raised here with the object's type in the message.
    const py::array array = py::array::ensure(image);
    if (!array) {
      throw py::type_error("numpy cannot view the " + TypeName(image) + " as an array");
    }
    return FromArray(array);
  }
  throw py::type_error(
      "image must be a numpy array, a PIL image, a path (str or os.PathLike) or the bytes of "
      "a PNG, JPEG, PGM or PPM file, not " +
      TypeName(image));
}

// ---- Results --------------------------------------------------------------------------------

struct Symbol {
  // A plain C++ copy of one reading, free of Python objects. The properties, as_dict, the repr and
  // the pickle state are all built from it on demand. A new field has to be added to Convert,
  // AsDict, SymbolState and SymbolFromState as well, or it is lost on one of those ways.
  int index = 0;
  std::string bytes;
  std::string text;
  int rows = 0;
  int columns = 0;
  std::array<std::array<double, 2>, 4> corners{};
  std::array<double, 2> center{};
  double angle = 0;
  bool mirrored = false;
  bool inverted = false;
  std::string stage;
  std::string identifier;
  bool gs1 = false;
  std::string gs1Text;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ecis;
  int corrected = -1;
  bool structuredAppend = false;
  // The three sa fields count only when structuredAppend is true; Python then sees them as one
  // tuple, and otherwise as None.
  int saPosition = 0;
  int saCount = 0;
  int saFileId = 0;
  bool readerProgramming = false;

  // Compares every field, the index included, so the same mark read at another place in the list
  // is not equal. Corners, centre and angle are compared as exact doubles.
  bool operator==(const Symbol&) const = default;
};

Symbol Convert(int index, const datamatrix2d::Symbol& s) {
  Symbol out;
  out.index = index;
  out.bytes.assign(s.bytes.begin(), s.bytes.end());
  out.text = s.text;
  out.rows = s.rows;
  out.columns = s.columns;
  out.corners = s.corners;
  out.center = s.center;
  out.angle = s.angleDegrees;
  out.mirrored = s.mirrored;
  out.inverted = s.inverted;
  out.stage = dm2d_stage_name(s.stage);
  out.identifier = s.identifier;
  // Both the flag and a readable text are required. A symbol flagged as GS1 whose text is empty
  // appears in Python with gs1 = None, not with an empty string.
  out.gs1 = s.gs1 && !s.gs1Text.empty();
  out.gs1Text = out.gs1 ? s.gs1Text : "";
  for (const datamatrix2d::Eci& e : s.ecis) {
    out.ecis.emplace_back(e.position, e.number);
  }
  out.corrected = s.corrected;
  out.structuredAppend = s.structuredAppend;
  out.saPosition = s.saPosition;
  out.saCount = s.saCount;
  out.saFileId = s.saFileId;
  out.readerProgramming = s.readerProgramming;
  return out;
}

// The reader promises UTF-8; should a byte slip through that is none, it survives as a lone
// surrogate rather than failing the whole read.
py::str Utf8(const std::string& s) {
  // The error handler maps a stray byte such as 0xFF to the surrogate U+DCFF, which can be encoded
  // back to the same byte. A null result then means another failure, such as lack of memory, with
  // the Python error already set.
  PyObject* o =
      PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
  if (o == nullptr) {
    throw py::error_already_set();
  }
  // The decode call returned a new reference, so it is taken over. Borrowing it would add a second
  // count and leak the string.
  return py::reinterpret_steal<py::str>(o);
}

// Builds a new list at each call, so a caller that changes it does not alter the Symbol. Ecis does
// the same.
py::list Corners(const Symbol& s) {
  py::list out;
  for (const auto& c : s.corners) {
    out.append(py::make_tuple(c[0], c[1]));
  }
  return out;
}

py::list Ecis(const Symbol& s) {
  py::list out;
  for (const auto& [position, number] : s.ecis) {
    py::dict d;
    d["position"] = position;
    d["number"] = number;
    out.append(d);
  }
  return out;
}

py::object Gs1(const Symbol& s) {
  // Both branches are wrapped as py::object because the conditional needs one common type for a
  // str and None.
  return s.gs1 ? py::object(Utf8(s.gs1Text)) : py::object(py::none());
}

py::object StructuredAppend(const Symbol& s) {
  if (!s.structuredAppend) {
    return py::none();
  }
  return py::make_tuple(s.saPosition, s.saCount, s.saFileId);
}

// The keys repeat the names of the Python properties, and the values come from the same helpers,
// so both views of a symbol agree. The two lists must be changed together.
py::dict AsDict(const Symbol& s) {
  py::dict d;
  d["index"] = s.index;
  d["bytes"] = py::bytes(s.bytes);
  d["text"] = Utf8(s.text);
  // Counts the bytes of the message, not the characters of the text. The two differ where several
  // bytes form one character.
  d["length"] = s.bytes.size();
  d["rows"] = s.rows;
  d["columns"] = s.columns;
  d["corners"] = Corners(s);
  d["center"] = py::make_tuple(s.center[0], s.center[1]);
  d["angle"] = s.angle;
  d["mirrored"] = s.mirrored;
  d["inverted"] = s.inverted;
  d["stage"] = s.stage;
  d["identifier"] = s.identifier;
  d["gs1"] = Gs1(s);
  d["eci"] = Ecis(s);
  d["corrected"] = s.corrected;
  d["structured_append"] = StructuredAppend(s);
  d["reader_programming"] = s.readerProgramming;
  return d;
}

// The text goes through Python's own repr, which quotes it and escapes control characters such as
// the GS separator. The mirrored, inverted and gs1 parts are added only when they apply, which
// keeps the usual line short.
std::string Repr(const Symbol& s) {
  std::string out =
      "Symbol(index=" + std::to_string(s.index) + ", text=" + std::string(py::repr(Utf8(s.text))) +
      ", rows=" + std::to_string(s.rows) + ", columns=" + std::to_string(s.columns) + ", stage='" +
      s.stage + "', center=" + std::string(py::repr(py::make_tuple(s.center[0], s.center[1]))) +
      ", angle=" + std::string(py::repr(py::float_(s.angle)));
  if (s.mirrored) {
    out += ", mirrored=True";
  }
  if (s.inverted) {
    out += ", inverted=True";
  }
  if (s.gs1) {
    out += ", gs1=" + std::string(py::repr(Utf8(s.gs1Text)));
  }
  return out + ")";
}

struct Result {
  std::string status;  // "decoded", "not-found" or "timeout"
  std::vector<Symbol> symbols;
  double milliseconds = 0;
};

// The common body of read and read_result. The options are checked and the reader made before the
// image is touched, so a misspelt option raises without a file being opened or an array converted.
Result ReadImage(py::handle image, py::handle shapes, py::handle polarity, py::handle mirrored,
                 py::handle stages, py::handle maxSymbols, py::handle timeoutMs,
                 py::handle imageIsSymbol) {
  const datamatrix2d::Reader reader(
      ParseOptions(shapes, polarity, mirrored, stages, maxSymbols, timeoutMs, imageIsSymbol));
  // The constructor reports trouble through a status, which has to be examined before the reader
  // is used. Lack of memory is split off because it maps to a different Python exception.
  if (reader.status() == DM2D_STATUS_NO_MEMORY) {
    ThrowMemoryError("the reader could not be made: " +
                     std::string(dm2d_status_text(reader.status())));
  }
  if (reader.status() != DM2D_STATUS_OK) {
    throw py::value_error("the reader refused its options: " +
                          std::string(dm2d_status_text(reader.status())));
  }
  // Stays alive to the end of the function, since the span below only points at its pixels. It is
  // also destroyed there, after the GIL has been taken back, as its Python reference requires.
  const Grey grey = ToGrey(image);
  // The last row counts only its width, not a full stride. For 640 x 480 pixels cut from a 1920
  // wide array this is 479 * 1920 + 640 = 920320 bytes; claiming 480 * 1920 could reach past the
  // end of the array. The multiplication runs in 64 bits because the stride does.
  const std::span<const std::uint8_t> pixels(
      grey.pixels, static_cast<std::size_t>((grey.height - 1) * grey.stride + grey.width));
  datamatrix2d::Result read;
  double ms;
  {
    // Inside the block only C++ data is used. The clock starts after the GIL is given up and stops
    // before it is taken again, so waiting for other Python threads does not count towards the
    // time reported.
    py::gil_scoped_release release;
    const auto start = std::chrono::steady_clock::now();
    read = reader.read(pixels, grey.width, grey.height, static_cast<int>(grey.stride));
    ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  if (read.status == DM2D_STATUS_NO_MEMORY) {
    ThrowMemoryError("out of memory reading an image of " + std::to_string(grey.width) + " x " +
                     std::to_string(grey.height) + " pixels");
  }
  // Negative statuses are errors and raise. A run that found nothing or ran out of time gets past
  // this test and is described by the Result instead.
  if (read.status < 0) {
    throw py::value_error("the reader refused the image of " + std::to_string(grey.width) + " x " +
                          std::to_string(grey.height) +
                          " pixels: " + dm2d_status_text(read.status));
  }
  Result out;
  out.milliseconds = ms;
  for (std::size_t i = 0; i < read.symbols.size(); ++i) {
    out.symbols.push_back(Convert(static_cast<int>(i), read.symbols[i]));
  }
  // Symbols take precedence over the timeout: if two were read before the budget ran out, the
  // status is "decoded" and does not show that the search was cut short.
  out.status = !out.symbols.empty()                 ? "decoded"
               : read.status == DM2D_STATUS_TIMEOUT ? "timeout"
                                                    : "not-found";
  return out;
}

// Everything a Symbol holds, in a tuple a pickle can carry and __setstate__ takes back.
py::tuple SymbolState(const Symbol& s) {
  // The order of the 18 entries is the pickle format, and SymbolFromState reads them back by
  // position. ECIs are stored as plain pairs here, unlike the dicts that Python callers see.
  py::list corners;
  for (const auto& c : s.corners) {
    corners.append(py::make_tuple(c[0], c[1]));
  }
  py::list ecis;
  for (const auto& [position, number] : s.ecis) {
    ecis.append(py::make_tuple(position, number));
  }
  // The message, the text and the GS1 text are stored as bytes, so that they come back unchanged
  // even where they are not valid UTF-8.
  return py::make_tuple(s.index, py::bytes(s.bytes), py::bytes(s.text), s.rows, s.columns, corners,
                        py::make_tuple(s.center[0], s.center[1]), s.angle, s.mirrored, s.inverted,
                        s.stage, s.identifier, s.gs1, py::bytes(s.gs1Text), ecis, s.corrected,
                        py::make_tuple(s.structuredAppend, s.saPosition, s.saCount, s.saFileId),
                        s.readerProgramming);
}

Symbol SymbolFromState(const py::tuple& t) {
  // Rejects a tuple of another length before it is indexed. An entry of the wrong type is not
  // caught here but raises in its own cast below. A change to the number of fields makes older
  // pickles fail at this point.
  if (t.size() != 18) {
    throw py::value_error("not the state of a datamatrix2d.Symbol");
  }
  Symbol s;
  s.index = t[0].cast<int>();
  // Casting a bytes object to std::string copies it without any decoding, which is what the stored
  // form of these strings relies on.
  s.bytes = t[1].cast<std::string>();
  s.text = t[2].cast<std::string>();
  s.rows = t[3].cast<int>();
  s.columns = t[4].cast<int>();
  const py::list corners = t[5];
  for (std::size_t k = 0; k < 4; ++k) {
    const py::tuple c = corners[k];
    s.corners[k] = {c[0].cast<double>(), c[1].cast<double>()};
  }
  const py::tuple center = t[6];
  s.center = {center[0].cast<double>(), center[1].cast<double>()};
  s.angle = t[7].cast<double>();
  s.mirrored = t[8].cast<bool>();
  s.inverted = t[9].cast<bool>();
  s.stage = t[10].cast<std::string>();
  s.identifier = t[11].cast<std::string>();
  s.gs1 = t[12].cast<bool>();
  s.gs1Text = t[13].cast<std::string>();
  for (py::handle e : t[14].cast<py::list>()) {
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(e);
    s.ecis.emplace_back(pair[0].cast<std::uint32_t>(), pair[1].cast<std::uint32_t>());
  }
  s.corrected = t[15].cast<int>();
  // One nested tuple holds the flag and the three numbers, in the order SymbolState wrote them.
  const py::tuple sa = t[16];
  s.structuredAppend = sa[0].cast<bool>();
  s.saPosition = sa[1].cast<int>();
  s.saCount = sa[2].cast<int>();
  s.saFileId = sa[3].cast<int>();
  s.readerProgramming = t[17].cast<bool>();
  return s;
}

// Appended to the docstrings of both read and read_result, so its wording has to suit either. The
// defaults are not given here, since pybind11 shows them in the signatures.
constexpr const char* kOptionsDoc = R"(
Options (keyword only):
  shapes           the shapes to look for: "square", "rectangle" (the six ECC200
                   rectangles), "dmre" (the extended rectangles of ISO/IEC 21471),
                   comma-separated in one str or as a list; "all" for every one
  polarity         "dark" (dark modules on a light ground), "light" (light on dark)
                   or "both"
  mirrored         also read symbols seen through the back
  stages           the decoding stages to run: "first" (edge-traced sampler),
                   "second" (mesh sampler), "third" (contour reader), as for shapes
  max_symbols      the most symbols to return; 0 for every one
  timeout_ms       the time budget of the image in milliseconds; 0 for none. What was
                   read before it ran out is kept.
  image_is_symbol  the image is only the symbol, without a quiet zone

The image may be
  - a 2-D uint8 numpy array (grey, 0 black, 255 white) of any strides,
  - a 3-D uint8 array of RGB or RGBA (or grey and grey+alpha) samples, made grey with
    the BT.601 weights (299 R + 587 G + 114 B + 500) / 1000, alpha composited on white,
  - a PIL image ("L" as it is, 16-bit grey scaled to 8 bits, other modes through RGB or
    RGBA; "I" and "F", whose samples have no fixed range, are refused),
  - a path (str or os.PathLike) of a PNG, JPEG, PGM or PPM file,
  - the bytes of such a file.
Colour and alpha are handled exactly as dmread's loaders handle them.

Raises TypeError for an unknown keyword or a value of the wrong type, ValueError for an
image or option the reader cannot take (the message says which and why), OSError for a
file that cannot be read, MemoryError when memory runs out.)";

}  // namespace

// The name given here becomes part of the init function Python looks for on import, so it must
// match the name of the built extension module.
PYBIND11_MODULE(_datamatrix2d, m) {
  m.doc() = "The datamatrix2d reader: finds every Data Matrix (ECC200) symbol in an image.";
  m.attr("__version__") = dm2d_version();

  // No constructor is bound, so Python code gets a Symbol from a read or by unpickling, not by
  // calling the class. The properties have getters alone, which makes the attributes read-only.
  py::class_<Symbol>(m, "Symbol", R"(One symbol read from an image.

Attributes (all read-only):
  index               the symbol's place among the image's symbols, from 0
  bytes               the message: FNC1 as GS (0x1D) except in the first position, an
                      ECI as a backslash and six digits, the Macro header and trailer
  text                the message as text, each part converted by its ECI (ISO 8859-1
                      where none is given), without ECI markers
  length              len(bytes)
  rows, columns       the symbol's size in modules (0 where the stage did not report it)
  corners             four (x, y) image points, clockwise on screen from the finder's
                      corner, where its two solid edges meet
  center              the (x, y) centre
  angle               the direction of the solid row from the image's x axis, in degrees
                      from 0 to 360
  mirrored            True for a symbol seen through the back
  inverted            True for light modules on a dark ground
  stage               the stage that read it: "first", "second" or "third"
  identifier          the AIM symbology identifier, "]d1" to "]d6"
  gs1                 GS1 data in human-readable form, "(01)...(17)...", or None
  eci                 the ECI designators, [{"position": P, "number": N}, ...]: ECI N
                      takes effect at byte offset P of bytes
  corrected           codewords Reed-Solomon decoding corrected; -1 when not known
  structured_append   None, or (position, count, file_id) for a symbol of a set
  reader_programming  True for a Reader Programming symbol)")
      .def_property_readonly("index", [](const Symbol& s) { return s.index; })
      .def_property_readonly("bytes", [](const Symbol& s) { return py::bytes(s.bytes); })
      .def_property_readonly("text", [](const Symbol& s) { return Utf8(s.text); })
      .def_property_readonly("length", [](const Symbol& s) { return s.bytes.size(); })
      .def_property_readonly("rows", [](const Symbol& s) { return s.rows; })
      .def_property_readonly("columns", [](const Symbol& s) { return s.columns; })
      .def_property_readonly("corners", &Corners)
      .def_property_readonly(
          "center", [](const Symbol& s) { return py::make_tuple(s.center[0], s.center[1]); })
      .def_property_readonly("angle", [](const Symbol& s) { return s.angle; })
      .def_property_readonly("mirrored", [](const Symbol& s) { return s.mirrored; })
      .def_property_readonly("inverted", [](const Symbol& s) { return s.inverted; })
      .def_property_readonly("stage", [](const Symbol& s) { return s.stage; })
      .def_property_readonly("identifier", [](const Symbol& s) { return s.identifier; })
      .def_property_readonly("gs1", &Gs1)
      .def_property_readonly("eci", &Ecis)
      .def_property_readonly("corrected", [](const Symbol& s) { return s.corrected; })
      .def_property_readonly("structured_append", &StructuredAppend)
      .def_property_readonly("reader_programming",
                             [](const Symbol& s) { return s.readerProgramming; })
      .def("as_dict", &AsDict, "Every attribute in a dict of the same names.")
      .def("__repr__", &Repr)
      .def(
          "__eq__", [](const Symbol& a, const Symbol& b) { return a == b; }, py::is_operator())
      .def(py::pickle(&SymbolState, &SymbolFromState));

  // The symbols getter converts the vector to a new list at each access, so appending to
  // result.symbols does not change the Result.
  py::class_<Result>(m, "Result", R"(What read_result() found in one image.

Attributes:
  status        "decoded" (at least one symbol), "not-found" or "timeout" (the time
                budget ran out before a symbol was read)
  symbols       the list of Symbol
  milliseconds  the time of the reader's call alone, without loading or converting)")
      .def_property_readonly("status", [](const Result& r) { return r.status; })
      .def_property_readonly("symbols", [](const Result& r) { return r.symbols; })
      .def_property_readonly("milliseconds", [](const Result& r) { return r.milliseconds; })
      .def("__repr__", [](const Result& r) {
        // Casting the vector to a list and taking its repr calls each Symbol's own __repr__, so
        // the symbols are shown in full.
        return "Result(status='" + r.status +
               "', symbols=" + std::string(py::repr(py::cast(r.symbols))) +
               ", milliseconds=" + std::string(py::repr(py::float_(r.milliseconds))) + ")";
      });

  m.def(
      "to_grey",
      [](py::object image) {
        const Grey grey = ToGrey(image);
        // The array owns new memory, so it stays valid after the Grey and the caller's image are
        // gone, and writing to it does not touch the input.
        py::array_t<std::uint8_t> out({grey.height, grey.width});
        std::uint8_t* to = out.mutable_data();
        // Copies row by row because a borrowed image may have gaps: with stride 1920 and width
        // 640, each step takes 640 bytes and skips the other 1280. The output rows are packed.
        for (int y = 0; y < grey.height; ++y) {
          std::memcpy(to + static_cast<std::size_t>(y) * static_cast<std::size_t>(grey.width),
                      grey.pixels + static_cast<std::int64_t>(y) * grey.stride,
                      static_cast<std::size_t>(grey.width));
        }
        return out;
      },
      py::arg("image"),
      "The grey image read() would decode, as a new 2-D uint8 array: the conversion of any "
      "image kind\nread() takes (see read), for checking what the reader sees.");

  // The options are taken as plain Python objects, so that a wrong type reaches ParseOptions and
  // gets its specific message rather than pybind11's general one about the signature. Everything
  // after the image must be given by keyword.
  m.def(
      "read",
      [](py::object image, py::object shapes, py::object polarity, py::object mirrored,
         py::object stages, py::object maxSymbols, py::object timeoutMs, py::object imageIsSymbol) {
        // Keeps the symbols alone. A timeout before the first symbol therefore looks the same as
        // an image without any; read_result tells the two apart.
        return ReadImage(image, shapes, polarity, mirrored, stages, maxSymbols, timeoutMs,
                         imageIsSymbol)
            .symbols;
      },
      py::arg("image"), py::kw_only(), py::arg("shapes") = "square,rectangle,dmre",
      py::arg("polarity") = "both", py::arg("mirrored") = true,
      py::arg("stages") = "first,second,third", py::arg("max_symbols") = 0,
      py::arg("timeout_ms") = 0, py::arg("image_is_symbol") = false,
      (std::string("Reads every Data Matrix symbol in the image and returns a list of Symbol, "
                   "empty when none\nwas found (or the time budget ran out before one was).\n") +
       kOptionsDoc)
          .c_str());

  // The keywords and defaults repeat those of read and have to be kept in step with them by hand,
  // or the two functions would read the same image differently.
  m.def(
      "read_result",
      [](py::object image, py::object shapes, py::object polarity, py::object mirrored,
         py::object stages, py::object maxSymbols, py::object timeoutMs, py::object imageIsSymbol) {
        return ReadImage(image, shapes, polarity, mirrored, stages, maxSymbols, timeoutMs,
                         imageIsSymbol);
      },
      py::arg("image"), py::kw_only(), py::arg("shapes") = "square,rectangle,dmre",
      py::arg("polarity") = "both", py::arg("mirrored") = true,
      py::arg("stages") = "first,second,third", py::arg("max_symbols") = 0,
      py::arg("timeout_ms") = 0, py::arg("image_is_symbol") = false,
      (std::string("Reads the image as read() does and returns a Result: the symbols, whether "
                   "the time\nbudget ran out, and how long the reader's call took.\n") +
       kOptionsDoc)
          .c_str());
}
