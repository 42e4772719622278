/* The datamatrix2d reader: a re-entrant C interface that finds every Data Matrix (ECC200)
 * symbol in an 8-bit grey image and reports each with its position and meaning.
 *
 * A reader holds only its options: any number of threads may call dm2d_read at once, with one
 * reader or many. The caller's pixels are only read. Nothing here keeps process-wide state.
 * Every object the library returns is released by the matching *_free function. */
#ifndef DATAMATRIX2D_READER_H
#define DATAMATRIX2D_READER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DM2D_READER_STATIC)
#define DM2D_READER_API
#elif defined(_WIN32)
#if defined(DM2D_READER_BUILDING)
#define DM2D_READER_API __declspec(dllexport)
#else
#define DM2D_READER_API __declspec(dllimport)
#endif
#else
#define DM2D_READER_API __attribute__((visibility("default")))
#endif

/* The options record's layout version. A caller sets it (dm2d_options_init does), so that a
 * later library can read an older caller's record. */
#define DM2D_OPTIONS_VERSION 1u

typedef enum dm2d_status {
  DM2D_STATUS_OK = 0,        /* at least one symbol */
  DM2D_STATUS_NOT_FOUND = 1, /* the image was searched and holds no readable symbol */
  DM2D_STATUS_TIMEOUT = 2,   /* the time budget ended the search; what was read is kept */
  DM2D_STATUS_BAD_ARGUMENT = -1,
  DM2D_STATUS_NO_MEMORY = -2,
  DM2D_STATUS_BAD_VERSION = -3 /* an options record of an unknown version */
} dm2d_status;

/* Symbol shapes, combined with |. */
#define DM2D_SHAPE_SQUARE 1u
#define DM2D_SHAPE_RECTANGLE 2u /* the six ECC200 rectangles */
#define DM2D_SHAPE_DMRE 4u      /* the extended rectangles of ISO/IEC 21471 */
#define DM2D_SHAPE_ALL 7u

/* Polarity of the modules. */
#define DM2D_POLARITY_DARK 1u  /* dark modules on a light ground */
#define DM2D_POLARITY_LIGHT 2u /* light modules on a dark ground */
#define DM2D_POLARITY_BOTH 3u

/* Decoding stages, combined with |. */
#define DM2D_STAGE_FIRST 1u  /* the edge-traced sampler */
#define DM2D_STAGE_SECOND 2u /* the mesh sampler */
#define DM2D_STAGE_THIRD 4u  /* the contour reader */
#define DM2D_STAGE_ALL 7u

typedef struct dm2d_options {
  uint32_t version;        /* DM2D_OPTIONS_VERSION */
  uint32_t shapes;         /* DM2D_SHAPE_*; default all */
  uint32_t polarity;       /* DM2D_POLARITY_*; default both */
  int32_t try_mirrored;    /* non-zero: also read symbols seen through the back; default 1 */
  uint32_t stages;         /* DM2D_STAGE_*; default all */
  int32_t max_symbols;     /* the most symbols to return; 0 for every one; default 0 */
  int32_t timeout_ms;      /* time budget per image in milliseconds; 0 for none; default 0 */
  int32_t image_is_symbol; /* non-zero: the image is only the symbol (no quiet zone) */
} dm2d_options;

typedef struct dm2d_eci {
  uint32_t position; /* offset in the message bytes where the designator takes effect */
  uint32_t number;   /* the ECI number, e.g. 26 for UTF-8 */
} dm2d_eci;

/* One symbol. Fields may be added at the end in later versions; struct_size tells how many
 * bytes of the record this library filled. */
typedef struct dm2d_symbol {
  uint32_t struct_size;
  const uint8_t* bytes; /* the message: FNC1 as GS (0x1D) except in the first position, an
                           ECI as a backslash and six digits, the Macro header and trailer */
  size_t length;        /* bytes in the message (a final zero byte follows them) */
  const char* text;     /* the message as UTF-8, each part converted by its ECI
                           (ISO 8859-1 where none is given), without ECI markers */
  int32_t rows;
  int32_t columns;
  double corners[4][2]; /* image points, clockwise on screen from the finder's corner */
  double center[2];
  double angle_degrees; /* direction of the solid row, from the image's x axis, 0 to 360 */
  int32_t mirrored;
  int32_t inverted;          /* light modules on a dark ground */
  uint32_t stage;            /* the DM2D_STAGE_* that read it */
  int32_t corrected;         /* codewords Reed-Solomon corrected; -1 when not known */
  int32_t structured_append; /* non-zero when the symbol is part of a structured append set */
  int32_t sa_position;       /* 1-based position in the set */
  int32_t sa_count;          /* symbols in the set */
  int32_t sa_file_id;        /* the set's file identification, 1 to 64516 */
  int32_t reader_programming;
  int32_t gs1;        /* FNC1 in the first position: the data are GS1 element strings */
  char identifier[4]; /* the AIM symbology identifier, "]d1" to "]d6" */
  const dm2d_eci* ecis;
  size_t eci_count;
  const char* gs1_text; /* GS1 data in human-readable form, "(01)...(17)..."; NULL otherwise */
} dm2d_symbol;

typedef struct dm2d_reader dm2d_reader;
typedef struct dm2d_result dm2d_result;

/* Fills an options record with the defaults. */
DM2D_READER_API void dm2d_options_init(dm2d_options* options);

/* A reader with the given options (NULL for the defaults). */
DM2D_READER_API dm2d_status dm2d_reader_new(const dm2d_options* options, dm2d_reader** reader);
DM2D_READER_API void dm2d_reader_free(dm2d_reader* reader);

/* Reads the grey image (pixel (x, y) at pixels[y * stride + x], 0 black, 255 white; a stride
 * of 0 means the width). *result is set whenever the status is not negative and is released
 * with dm2d_result_free. */
DM2D_READER_API dm2d_status dm2d_read(const dm2d_reader* reader, const uint8_t* pixels,
                                      int32_t width, int32_t height, int32_t stride,
                                      dm2d_result** result);

DM2D_READER_API dm2d_status dm2d_result_status(const dm2d_result* result);
DM2D_READER_API size_t dm2d_result_count(const dm2d_result* result);
/* NULL past the end. The record lives as long as the result. */
DM2D_READER_API const dm2d_symbol* dm2d_result_symbol(const dm2d_result* result, size_t index);
DM2D_READER_API void dm2d_result_free(dm2d_result* result);

/* The name of a DM2D_STAGE_* value: "first", "second", "third", or "unknown". */
DM2D_READER_API const char* dm2d_stage_name(uint32_t stage);

/* A short English description of a status. */
DM2D_READER_API const char* dm2d_status_text(dm2d_status status);

/* The library's version, "MAJOR.MINOR.PATCH". */
DM2D_READER_API const char* dm2d_version(void);

#ifdef __cplusplus
}
#endif

#endif /* DATAMATRIX2D_READER_H */
