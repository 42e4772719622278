/* The binary interface of the Data Matrix (ECC200) decoder plug-in, for hosts written in C or
 * C++. The host resolves DataMatrix2D_Decoder, reads the descriptor it returns and talks to the
 * plug-in only through the descriptor's entries. All entries use the C calling convention. */
#ifndef DATAMATRIX2D_H
#define DATAMATRIX2D_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DM2D_DESCRIPTOR_MAGIC 0x0AACCAEFu
#define DM2D_INTERFACE_VERSION 0x100u
#define DM2D_SYMBOLOGY_DATA_MATRIX 33u
#define DM2D_IMAGE_MAGIC 0xEEEDFFBEu
#define DM2D_IMAGE_VERSION 2u
#define DM2D_RESULT_MAGIC 0x3616AA3Cu
#define DM2D_RESULT_VERSION 1u

/* Status codes a host can see. */
#define DM2D_OK 0
#define DM2D_ERR_NOT_FOUND (-2)
#define DM2D_ERR_NULL_ARG (-3)
#define DM2D_ERR_NO_MEMORY (-4)
#define DM2D_ERR_BAD_ARG (-5)
#define DM2D_ERR_BAD_MAGIC (-6)
#define DM2D_ERR_BAD_VERSION (-8)

#if defined(_WIN32)
#define DM2D_CALL __cdecl
#else
#define DM2D_CALL
#endif

/* The host's 8-bit grey image: pixel (x, y) at pixels[y * stride + x], top row first. */
typedef struct ImageDesc {
  uint32_t magic;     /* DM2D_IMAGE_MAGIC */
  uint32_t version;   /* DM2D_IMAGE_VERSION */
  uint32_t symbology; /* out: 33 after a decoded symbol */
  uint32_t width;
  uint32_t stride; /* raised to width when smaller */
  uint32_t height;
  uint8_t* pixels; /* binarised in place when the second decoding stage runs */
} ImageDesc;

/* One decoded symbol; text holds length bytes and a terminating zero. */
typedef struct DecodeResult {
  uint32_t magic;   /* DM2D_RESULT_MAGIC */
  uint32_t version; /* DM2D_RESULT_VERSION */
  char* text;
  uint32_t length;
  void* aux; /* always null from this plug-in */
  uint32_t symbology;
  uint8_t reserved[32];
} DecodeResult;

typedef const char*(DM2D_CALL* Dm2dGetSymbologyNameFn)(int id);
typedef int(DM2D_CALL* Dm2dFixedResultFn)(void);
typedef int(DM2D_CALL* Dm2dDecodeFn)(void* reserved0, void* reserved1, ImageDesc* image,
                                     DecodeResult** results, int* count);
typedef int(DM2D_CALL* Dm2dReleaseResultsFn)(DecodeResult* records, int count);
typedef int(DM2D_CALL* Dm2dGetSymbolSeenFn)(void);

typedef struct PluginDescriptor {
  uint32_t magic;            /* DM2D_DESCRIPTOR_MAGIC */
  uint32_t interfaceVersion; /* DM2D_INTERFACE_VERSION */
  uint32_t attributeA;       /* 2 */
  uint32_t attributeB;       /* 2 */
  uint32_t symbologyId;      /* 33 */
  Dm2dGetSymbologyNameFn GetSymbologyName;
  Dm2dFixedResultFn notSupportedA; /* returns -1 */
  Dm2dFixedResultFn notSupportedB; /* the same entry, returns -1 */
  Dm2dFixedResultFn alwaysOne;     /* returns 1 */
  Dm2dFixedResultFn alwaysZero;    /* returns 0 */
  void* emptySlot;                 /* null */
  Dm2dDecodeFn Decode;
  Dm2dReleaseResultsFn ReleaseResults;
  Dm2dGetSymbolSeenFn GetSymbolSeen;
  char name[24]; /* "DATA MATRIX", zero-filled */
} PluginDescriptor;

#if defined(DM2D_BUILDING) && defined(_WIN32)
#define DM2D_EXPORT __declspec(dllexport)
#elif defined(DM2D_BUILDING)
#define DM2D_EXPORT __attribute__((visibility("default")))
#else
#define DM2D_EXPORT
#endif

/* The library's only exported function: the address of the static descriptor. */
DM2D_EXPORT const PluginDescriptor* DM2D_CALL DataMatrix2D_Decoder(void);

#ifdef __cplusplus
}
#endif

#endif /* DATAMATRIX2D_H */
