/*
 * Implements the host's binary interface: a constant descriptor whose function pointers lead to
 * the entries below. Decode checks and completes the host's image record, runs the pipeline on it
 * and moves the first symbol's bytes into a newly allocated result record. The host owns that
 * record until it passes it to ReleaseResults, which frees the text and then the record.
 * GetSymbolSeen reports the flag left by the last decode that got as far as the pipeline.
 */
#include "plugin/plugin.h"

#include <cstddef>
#include <cstring>

#include "foundation/alloc.h"
#include "foundation/common.h"
#include "pipeline/pipeline.h"

namespace dm {

namespace {

// The records cross the binary interface; in a 32-bit build they must be exactly the host's.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PluginDescriptor) == 80);
static_assert(offsetof(PluginDescriptor, symbologyId) == 16);
static_assert(offsetof(PluginDescriptor, GetSymbologyName) == 20);
static_assert(offsetof(PluginDescriptor, notSupportedA) == 24);
static_assert(offsetof(PluginDescriptor, notSupportedB) == 28);
static_assert(offsetof(PluginDescriptor, alwaysOne) == 32);
static_assert(offsetof(PluginDescriptor, alwaysZero) == 36);
static_assert(offsetof(PluginDescriptor, emptySlot) == 40);
static_assert(offsetof(PluginDescriptor, Decode) == 44);
static_assert(offsetof(PluginDescriptor, ReleaseResults) == 48);
static_assert(offsetof(PluginDescriptor, GetSymbolSeen) == 52);
static_assert(offsetof(PluginDescriptor, name) == 56);
static_assert(sizeof(ImageDesc) == 28);
static_assert(offsetof(ImageDesc, symbology) == 8);
static_assert(offsetof(ImageDesc, width) == 12);
static_assert(offsetof(ImageDesc, stride) == 16);
static_assert(offsetof(ImageDesc, height) == 20);
static_assert(offsetof(ImageDesc, pixels) == 24);
static_assert(sizeof(DecodeResult) == 56);
static_assert(offsetof(DecodeResult, text) == 8);
static_assert(offsetof(DecodeResult, length) == 12);
static_assert(offsetof(DecodeResult, aux) == 16);
static_assert(offsetof(DecodeResult, symbology) == 20);
static_assert(offsetof(DecodeResult, reserved) == 24);
#else
// With 8-byte pointers the fields move: text fills bytes 8 to 15, the 4-byte length sits at 16,
// and aux is aligned up to 24.
static_assert(sizeof(PluginDescriptor) == 120);
static_assert(offsetof(PluginDescriptor, GetSymbologyName) == 24);
static_assert(offsetof(PluginDescriptor, name) == 96);
static_assert(sizeof(ImageDesc) == 32);
static_assert(sizeof(DecodeResult) == 72);
static_assert(offsetof(DecodeResult, text) == 8);
static_assert(offsetof(DecodeResult, length) == 16);
static_assert(offsetof(DecodeResult, aux) == 24);
static_assert(offsetof(DecodeResult, symbology) == 32);
static_assert(offsetof(DecodeResult, reserved) == 36);
#endif

// The host interface's symbol-seen flag, process-wide as the interface defines it: the plug-in
// is the only writer, from each decode's own result.
int symbolSeen = 0;

const char* DM2D_CALL GetSymbologyName(int id);
int DM2D_CALL NotSupportedEntry(void) {
  return -1;
}
int DM2D_CALL AlwaysOneEntry(void) {
  return 1;
}
int DM2D_CALL AlwaysZeroEntry(void) {
  return 0;
}
int DM2D_CALL Decode(void* reserved0, void* reserved1, ImageDesc* image, DecodeResult** results,
                     int* count);
int DM2D_CALL ReleaseResults(DecodeResult* records, int count);
int DM2D_CALL GetSymbolSeen(void) {
  return symbolSeen;
}

// The initialisers are positional, so their order must follow the fields of PluginDescriptor. The
// entries of like signature could be swapped without an error from the compiler.
const PluginDescriptor kDescriptor = {
    DM2D_DESCRIPTOR_MAGIC,
    DM2D_INTERFACE_VERSION,
    2,
    2,
    DM2D_SYMBOLOGY_DATA_MATRIX,
    &GetSymbologyName,
    &NotSupportedEntry,
    &NotSupportedEntry,
    &AlwaysOneEntry,
    &AlwaysZeroEntry,
    nullptr,
    &Decode,
    &ReleaseResults,
    &GetSymbolSeen,
    "DATA MATRIX",
};

const char* DM2D_CALL GetSymbologyName(int id) {
  return id == static_cast<int>(DM2D_SYMBOLOGY_DATA_MATRIX) ? kDescriptor.name : nullptr;
}

// The early returns for bad arguments leave *count alone, and those before the stride is settled
// leave *results alone too. From there on *results is null unless a record is handed over.
int DM2D_CALL Decode(void* /*reserved0*/, void* /*reserved1*/, ImageDesc* image,
                     DecodeResult** results, int* count) {
  if (image == nullptr || results == nullptr) {
    return ERR_NULL_ARG;
  }
  if (image->magic != DM2D_IMAGE_MAGIC) {
    return ERR_BAD_MAGIC;
  }
  if (image->version != DM2D_IMAGE_VERSION) {
    return ERR_BAD_VERSION;
  }
  if (image->height == 0 || image->width == 0) {
    return ERR_BAD_ARG;
  }
  // A stride of 0, or one below the width, is taken as packed rows: 640 wide with stride 0 becomes
  // 640. The host's own record is changed, and this must precede the size check and the view,
  // which both use the stride.
  if (image->stride < image->width) {
    image->stride = image->width;
  }
  *results = nullptr;
  if (!FitsPipeline(image->width, image->height, image->stride)) {
    return ERR_BAD_ARG;
  }

  PipelineOutput out;
  const GrayView view{image->pixels, static_cast<int>(image->width),
                      static_cast<int>(image->height), static_cast<int>(image->stride)};
  // The host's bytes: its contract renders a Pad as a zero byte, which hosts may rely on.
  PipelineOptions options;
  options.rendering = RENDER_HOST;
  const int status = RunPipeline(view, options, &out);
  symbolSeen = out.symbolSeen ? 1 : 0;
  // Whatever the pipeline's reason, want of memory included, the host sees ERR_NOT_FOUND here.
  // Past this point at least one symbol exists, so symbols[0] may be used.
  if (status != OK) {
    ReleasePipelineOutput(&out);
    return ERR_NOT_FOUND;
  }
  auto* record = static_cast<DecodeResult*>(DmAlloc(sizeof(DecodeResult)));
  if (record == nullptr) {
    ReleasePipelineOutput(&out);
    return ERR_NO_MEMORY;
  }
  std::memset(record, 0, sizeof(DecodeResult));
  record->magic = DM2D_RESULT_MAGIC;
  record->version = DM2D_RESULT_VERSION;
  record->symbology = DM2D_SYMBOLOGY_DATA_MATRIX;
  // The first symbol's text, with its final zero byte, becomes the record's.
  record->text = reinterpret_cast<char*>(out.symbols[0].message.bytes);
  record->length = out.symbols[0].message.length;
  record->aux = nullptr;
  // The record owns the bytes now. Without this the release on the next line would free the text
  // just handed over.
  out.symbols[0].message.bytes = nullptr;
  ReleasePipelineOutput(&out);
  *results = record;
  if (count != nullptr) {
    *count = 1;
  }
  image->symbology = DM2D_SYMBOLOGY_DATA_MATRIX;
  return OK;
}

// The record array is freed last, once every record has passed its checks. A bad record ends the
// loop early and leaves the array itself allocated, with the records before it already emptied.
int DM2D_CALL ReleaseResults(DecodeResult* records, int count) {
  if (records == nullptr) {
    return OK;
  }
  for (int i = 0; i < count; ++i) {
    if (records[i].magic != DM2D_RESULT_MAGIC) {
      return ERR_BAD_MAGIC;
    }
    if (records[i].version != DM2D_RESULT_VERSION) {
      return ERR_BAD_ARG;
    }
    // Cleared once freed, so that a host which calls again after a bad record further on
    // cannot free these blocks twice.
    DmFree(records[i].text);
    records[i].text = nullptr;
    DmFree(records[i].aux);
    records[i].aux = nullptr;
  }
  DmFree(records);
  return OK;
}

}  // namespace

const PluginDescriptor* PluginDescriptorRecord() {
  return &kDescriptor;
}

}  // namespace dm
