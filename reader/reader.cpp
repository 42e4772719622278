/*
 * Provides a C interface for reading Data Matrix symbols from an 8-bit image. A reader holds
 * checked options; each read copies the pixels, runs the pipeline on the copy and turns the
 * symbols found into records owned by a result. Callers fill the options with their defaults,
 * create a reader, read, look at the records and then free the result. A read only reads from the
 * reader, and a result keeps no pointer to it, so either can be freed first. Failures come back as
 * status codes.
 */
#include "reader/reader.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "ecc200/message_text.h"
#include "foundation/alloc.h"
#include "pipeline/pipeline.h"

struct dm2d_reader {
  dm2d_options options;
};

// Owns the symbol array and, through each record, its buffers. Count covers the records started so
// far, which lets one release function serve both finished and half-built results.
struct dm2d_result {
  dm2d_status status;
  dm2d_symbol* symbols;
  size_t count;
};

namespace dm {
namespace {

using Clock = std::chrono::steady_clock;

struct Deadline {
  Clock::time_point end;
};

// Has the untyped signature the pipeline's expiry hook takes; the context must point to a Deadline
// that is still alive. The steady clock keeps changes to the system time from stretching or
// cutting the budget.
bool DeadlinePassed(const void* context) {
  return Clock::now() >= static_cast<const Deadline*>(context)->end;
}

// Frees the buffers a record points to but not the record, which lies inside the result's array.
// The casts drop the const that the record's pointers carry.
void ReleaseSymbol(dm2d_symbol* s) {
  DmFree(const_cast<uint8_t*>(s->bytes));
  DmFree(const_cast<char*>(s->text));
  DmFree(const_cast<dm2d_eci*>(s->ecis));
  DmFree(const_cast<char*>(s->gs1_text));
}

// The centre where the diagonals cross (the image of the symbol's centre under a perspective
// view), or the corners' mean when they do not cross inside.
void Centre(const dm2d_symbol& s, double centre[2]) {
  const double ax = s.corners[0][0], ay = s.corners[0][1];
  const double bx = s.corners[1][0], by = s.corners[1][1];
  const double cx = s.corners[2][0], cy = s.corners[2][1];
  const double dx = s.corners[3][0], dy = s.corners[3][1];
  const double ux = cx - ax, uy = cy - ay;  // diagonal 0 -> 2
  const double vx = dx - bx, vy = dy - by;  // diagonal 1 -> 3
  const double det = ux * vy - uy * vx;
  if (std::fabs(det) > 1e-9) {
    // Solves a + t*u = b + s*v for t by taking the cross product of both sides with v. For corners
    // (0,0), (4,0), (4,4), (0,4), det is 32 and t is 16/32 = 0.5, giving the centre (2,2). A det
    // near zero means parallel or collapsed diagonals, which would make the division meaningless.
    const double t = ((bx - ax) * vy - (by - ay) * vx) / det;
    if (t > 0.0 && t < 1.0) {
      centre[0] = ax + t * ux;
      centre[1] = ay + t * uy;
      return;
    }
  }
  centre[0] = (ax + bx + cx + dx) / 4.0;
  centre[1] = (ay + by + cy + dy) / 4.0;
}

// Takes the pipeline symbol's message block as the record's bytes, and converts its meaning.
bool FillSymbol(PipelineSymbol* from, dm2d_symbol* to) {
  // Zeroing first makes a record that is abandoned halfway releasable, and gives fields skipped
  // below a defined value: a symbol that was not located keeps zero corners, centre and angle.
  std::memset(to, 0, sizeof(*to));
  SymbolMessage& m = from->message;
  to->struct_size = sizeof(dm2d_symbol);
  to->bytes = m.bytes;
  to->length = m.length;
  // Ownership of the bytes moves to the record; clearing the source pointer keeps the later
  // release of the pipeline output from freeing them too.
  m.bytes = nullptr;
  to->stage = from->stage;
  to->corrected = m.correctedCodewords;
  to->structured_append = m.structuredAppend.present && m.structuredAppend.valid ? 1 : 0;
  if (to->structured_append != 0) {
    to->sa_position = m.structuredAppend.position;
    to->sa_count = m.structuredAppend.count;
    // Joins the two file id parts into one number in base 254: parts 2 and 5 give 1 * 254 + 5 =
    // 259.
    to->sa_file_id = (m.structuredAppend.fileId1 - 1) * 254 + m.structuredAppend.fileId2;
  }
  to->reader_programming = m.readerProgramming ? 1 : 0;
  to->gs1 = m.fnc1 == FNC1_FIRST ? 1 : 0;
  std::memcpy(to->identifier, m.symbologyId, 4);
  // Four bytes were copied, but the last is overwritten so that the identifier is terminated
  // whatever the source held.
  to->identifier[3] = '\0';
  if (m.eciCount > 0) {
    auto* ecis = static_cast<dm2d_eci*>(
        DmAllocZeroed(static_cast<std::size_t>(m.eciCount), sizeof(dm2d_eci)));
    if (ecis == nullptr) {
      return false;
    }
    for (int i = 0; i < m.eciCount; ++i) {
      ecis[i] = dm2d_eci{m.ecis[i].position, m.ecis[i].number};
    }
    to->ecis = ecis;
    to->eci_count = static_cast<size_t>(m.eciCount);
  }
  const std::size_t capacity = Utf8Capacity(to->length);
  auto* text = static_cast<char*>(DmAlloc(capacity));
  if (text == nullptr) {
    return false;
  }
  std::size_t written = 0;
  int flags = 0;
  if (!MessageToUtf8(to->bytes, static_cast<std::uint32_t>(to->length), m.ecis, m.eciCount, text,
                     capacity, &written, &flags, m.backslashesDoubled)) {
    // A failed conversion does not fail the record: the text becomes an empty string and the raw
    // bytes remain available. Only a failed allocation makes this function return false.
    text[0] = '\0';
  }
  to->text = text;
  if (to->gs1 != 0) {
    const std::size_t room = 2 * to->length + 1;
    auto* hri = static_cast<char*>(DmAlloc(room));
    if (hri == nullptr) {
      return false;
    }
    std::size_t used = 0;
    if (Gs1HumanReadable(to->bytes, static_cast<std::uint32_t>(to->length), hri, room, &used)) {
      to->gs1_text = hri;
    } else {
      // Without a readable rendering the buffer is dropped and gs1_text stays null, while the gs1
      // flag stays set.
      DmFree(hri);
    }
  }
  to->rows = m.rows;
  to->columns = m.columns;
  if (from->located) {
    to->rows = from->rows;
    to->columns = from->columns;
    for (int k = 0; k < 4; ++k) {
      to->corners[k][0] = from->cornerX[k];
      to->corners[k][1] = from->cornerY[k];
    }
    to->mirrored = from->mirrored ? 1 : 0;
    to->inverted = from->inverted ? 1 : 0;
    Centre(*to, to->center);
    // The solid row runs from the finder's corner to corner 3, or to corner 1 when mirrored;
    // its direction, clockwise on screen from the image's x axis.
    const int end = from->mirrored ? 1 : 3;
    double angle = std::atan2(to->corners[end][1] - to->corners[0][1],
                              to->corners[end][0] - to->corners[0][0]) *
                   (180.0 / 3.14159265358979323846);
    // Rounded to a millionth of a degree first, so that a level symbol reads 0 and not 360.
    angle = std::round(angle * 1e6) / 1e6;
    // atan2 yields -180 to 180 degrees; negative values are shifted, so -90 becomes 270.
    if (angle < 0.0) {
      angle += 360.0;
    }
    if (angle >= 360.0 || angle == 0.0) {
      angle = angle >= 360.0 ? angle - 360.0 : 0.0;  // and never -0
    }
    to->angle_degrees = angle;
  }
  return true;
}

}  // namespace
}  // namespace dm

extern "C" {

// Sets the version that dm2d_reader_new insists on, so callers should start here and then change
// single fields.
DM2D_READER_API void dm2d_options_init(dm2d_options* options) {
  if (options == nullptr) {
    return;
  }
  options->version = DM2D_OPTIONS_VERSION;
  options->shapes = DM2D_SHAPE_ALL;
  options->polarity = DM2D_POLARITY_BOTH;
  options->try_mirrored = 1;
  options->stages = DM2D_STAGE_ALL;
  options->max_symbols = 0;
  options->timeout_ms = 0;
  options->image_is_symbol = 0;
}

// Null options select the defaults. When reader is not null, every failure leaves *reader null.
DM2D_READER_API dm2d_status dm2d_reader_new(const dm2d_options* options, dm2d_reader** reader) {
  if (reader == nullptr) {
    return DM2D_STATUS_BAD_ARGUMENT;
  }
  *reader = nullptr;
  dm2d_options chosen;
  dm2d_options_init(&chosen);
  if (options != nullptr) {
    // The version is checked before any other field is read, because the meaning of the rest
    // depends on it.
    if (options->version != DM2D_OPTIONS_VERSION) {
      return DM2D_STATUS_BAD_VERSION;
    }
    // Each mask needs at least one known bit and may hold no unknown one. A zero limit passes
    // here; only negative limits are refused.
    if ((options->shapes & DM2D_SHAPE_ALL) == 0 || (options->shapes & ~DM2D_SHAPE_ALL) != 0 ||
        (options->polarity & DM2D_POLARITY_BOTH) == 0 ||
        (options->polarity & ~DM2D_POLARITY_BOTH) != 0 || (options->stages & DM2D_STAGE_ALL) == 0 ||
        (options->stages & ~DM2D_STAGE_ALL) != 0 || options->max_symbols < 0 ||
        options->timeout_ms < 0) {
      return DM2D_STATUS_BAD_ARGUMENT;
    }
    // The options are copied, so the caller's struct need not outlive this call.
    chosen = *options;
  }
  auto* made = static_cast<dm2d_reader*>(dm::DmAlloc(sizeof(dm2d_reader)));
  if (made == nullptr) {
    return DM2D_STATUS_NO_MEMORY;
  }
  made->options = chosen;
  *reader = made;
  return DM2D_STATUS_OK;
}

DM2D_READER_API void dm2d_reader_free(dm2d_reader* reader) {
  dm::DmFree(reader);
}

// Bad arguments and lack of memory leave *result null. Not found and timeout still deliver a
// result with no symbols, which the caller must free as well.
DM2D_READER_API dm2d_status dm2d_read(const dm2d_reader* reader, const uint8_t* pixels,
                                      int32_t width, int32_t height, int32_t stride,
                                      dm2d_result** result) {
  using namespace dm;
  if (result == nullptr) {
    return DM2D_STATUS_BAD_ARGUMENT;
  }
  *result = nullptr;
  if (reader == nullptr || pixels == nullptr) {
    return DM2D_STATUS_BAD_ARGUMENT;
  }
  // A stride of zero stands for packed rows.
  if (stride == 0) {
    stride = width;
  }
  // The sign tests must come before the casts, since a negative size would turn into a huge
  // unsigned one. A negative stride is refused by the comparison with the width.
  if (width <= 0 || height <= 0 || stride < width ||
      !FitsPipeline(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                    static_cast<std::uint64_t>(stride))) {
    return DM2D_STATUS_BAD_ARGUMENT;
  }
  const dm2d_options& options = reader->options;
  // The budget starts before the copy, so copying counts against it. The pipeline gets a pointer
  // to this local, which stays in scope for the whole run.
  const Deadline deadline{Clock::now() + std::chrono::milliseconds(options.timeout_ms)};

  // The second stage binarises the image it is given: it works on a private copy, rows packed.
  const std::size_t rowBytes = static_cast<std::size_t>(width);
  auto* copy = static_cast<uint8*>(DmAlloc(rowBytes * static_cast<std::size_t>(height)));
  auto* out = static_cast<dm2d_result*>(DmAlloc(sizeof(dm2d_result)));
  if (copy == nullptr || out == nullptr) {
    // Either pointer may be null here, so this relies on DmFree accepting null.
    DmFree(copy);
    DmFree(out);
    return DM2D_STATUS_NO_MEMORY;
  }
  // Drops the padding between rows: with width 3 and stride 4, row 2 moves from offset 8 to offset
  // 6.
  for (int32_t y = 0; y < height; ++y) {
    std::memcpy(copy + static_cast<std::size_t>(y) * rowBytes,
                pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), rowBytes);
  }

  PipelineOptions run;
  run.rendering = RENDER_MESSAGE;
  run.stages = options.stages;
  run.maxSymbols = options.max_symbols;
  run.shapes = options.shapes;
  run.polarity = options.polarity;
  run.mirrored = options.try_mirrored != 0;
  run.imageIsSymbol = options.image_is_symbol != 0;
  // With a timeout of zero no hook is set, and the deadline computed above goes unused.
  if (options.timeout_ms > 0) {
    run.expired = &DeadlinePassed;
    run.expiredContext = &deadline;
  }
  PipelineOutput found;
  const int status = RunPipeline(GrayView{copy, width, height, width}, run, &found);
  DmFree(copy);

  *out = dm2d_result{DM2D_STATUS_NOT_FOUND, nullptr, 0};
  int keep = found.count;
  // Holds the caller's limit even if the pipeline returns more; the surplus stays in found and is
  // released with it.
  if (options.max_symbols > 0 && keep > options.max_symbols) {
    keep = options.max_symbols;
  }
  if (keep > 0) {
    out->symbols = static_cast<dm2d_symbol*>(
        DmAllocZeroed(static_cast<std::size_t>(keep), sizeof(dm2d_symbol)));
    if (out->symbols == nullptr) {
      ReleasePipelineOutput(&found);
      DmFree(out);
      return DM2D_STATUS_NO_MEMORY;
    }
    for (int i = 0; i < keep; ++i) {
      // Counted before filling, so that dm2d_result_free also releases the buffers of a record
      // that failed partway.
      out->count += 1;
      if (!FillSymbol(&found.symbols[i], &out->symbols[i])) {
        ReleasePipelineOutput(&found);
        dm2d_result_free(out);
        return DM2D_STATUS_NO_MEMORY;
      }
    }
  }
  const bool expired = found.expired;
  ReleasePipelineOutput(&found);
  // Running out of memory in the pipeline is reported only when nothing was found; otherwise the
  // symbols already read are delivered.
  if (status == ERR_NO_MEMORY && out->count == 0) {
    dm2d_result_free(out);
    return DM2D_STATUS_NO_MEMORY;
  }
  // Symbols outrank expiry: a run that found two before time ran out returns OK, not a timeout.
  out->status = out->count > 0 ? DM2D_STATUS_OK
                : expired      ? DM2D_STATUS_TIMEOUT
                               : DM2D_STATUS_NOT_FOUND;
  *result = out;
  return out->status;
}

DM2D_READER_API dm2d_status dm2d_result_status(const dm2d_result* result) {
  return result != nullptr ? result->status : DM2D_STATUS_BAD_ARGUMENT;
}

DM2D_READER_API size_t dm2d_result_count(const dm2d_result* result) {
  return result != nullptr ? result->count : 0;
}

// The returned pointer leads into the result's own array, so it and the buffers it refers to last
// only until dm2d_result_free.
DM2D_READER_API const dm2d_symbol* dm2d_result_symbol(const dm2d_result* result, size_t index) {
  if (result == nullptr || index >= result->count) {
    return nullptr;
  }
  return &result->symbols[index];
}

DM2D_READER_API void dm2d_result_free(dm2d_result* result) {
  if (result == nullptr) {
    return;
  }
  for (size_t i = 0; i < result->count; ++i) {
    dm::ReleaseSymbol(&result->symbols[i]);
  }
  dm::DmFree(result->symbols);
  dm::DmFree(result);
}

DM2D_READER_API const char* dm2d_stage_name(uint32_t stage) {
  // Compares the whole value, so a mask combining several stages gives "unknown". The strings are
  // literals and must not be freed.
  switch (stage) {
    case DM2D_STAGE_FIRST:
      return "first";
    case DM2D_STAGE_SECOND:
      return "second";
    case DM2D_STAGE_THIRD:
      return "third";
    default:
      return "unknown";
  }
}

DM2D_READER_API const char* dm2d_status_text(dm2d_status status) {
  switch (status) {
    case DM2D_STATUS_OK:
      return "decoded";
    case DM2D_STATUS_NOT_FOUND:
      return "no readable Data Matrix symbol";
    case DM2D_STATUS_TIMEOUT:
      return "the time budget ran out";
    case DM2D_STATUS_BAD_ARGUMENT:
      return "invalid argument";
    case DM2D_STATUS_NO_MEMORY:
      return "out of memory";
    case DM2D_STATUS_BAD_VERSION:
      return "unknown options version";
  }
  // Reached by values outside the cases above, so the caller gets a string for any status.
  return "unknown status";
}

DM2D_READER_API const char* dm2d_version(void) {
  return DM2D_VERSION_STRING;
}

}  // extern "C"
