// Hostile image records at the decode entry: sizes near the limits of 32-bit unsigned and int,
// and sizes whose products wrap. Pixel buffers sit between inaccessible guard pages and end
// exactly where the record's last row of pixels ends, so any read outside the pixels the record
// describes faults at once, in the 64-bit and in the 32-bit build alike.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "foundation/alloc.h"
#include "plugin/plugin.h"

namespace dm::robust {
namespace {

// `bytes` usable bytes between two PROT_NONE pages; the usable bytes end flush against the
// trailing guard. Large mappings are reserved lazily: untouched pages cost nothing.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::uint64_t bytes) {
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t body = (bytes + page - 1) / page * page;
    const std::uint64_t total = body + 2 * page;
    if (bytes == 0 || total > SIZE_MAX) {
      return;
    }
    void* base = mmap(nullptr, static_cast<std::size_t>(total), PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
      return;
    }
    base_ = static_cast<std::uint8_t*>(base);
    size_ = static_cast<std::size_t>(total);
    if (mprotect(base_ + page, static_cast<std::size_t>(body), PROT_READ | PROT_WRITE) != 0) {
      munmap(base_, size_);
      base_ = nullptr;
      return;
    }
    data_ = base_ + page + (body - bytes);
  }
  ~GuardedBuffer() {
    if (base_ != nullptr) {
      munmap(base_, size_);
    }
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
  std::uint8_t* data_ = nullptr;
};

// One inaccessible page: the pixels of a record that must be refused before anything is read.
class NoAccessPage {
 public:
  NoAccessPage() {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      page_ = static_cast<std::uint8_t*>(p);
      size_ = page;
    }
  }
  ~NoAccessPage() {
    if (page_ != nullptr) {
      munmap(page_, size_);
    }
  }
  std::uint8_t* data() const { return page_; }

 private:
  std::uint8_t* page_ = nullptr;
  std::size_t size_ = 0;
};

struct Call {
  int status = 0;
  ImageDesc after{};
  DecodeResult* results = nullptr;
  int count = 0;
  long long leaked = 0;
};

Call DecodeRecord(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                  std::uint8_t* pixels) {
  Call call;
  ImageDesc image{};
  image.magic = DM2D_IMAGE_MAGIC;
  image.version = DM2D_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.stride = stride;
  image.pixels = pixels;
  call.results = reinterpret_cast<DecodeResult*>(&call);  // must be overwritten with null
  call.count = 77;
  const long long live = DmAllocStats().live;
  call.status =
      PluginDescriptorRecord()->Decode(nullptr, nullptr, &image, &call.results, &call.count);
  if (call.status == DM2D_OK) {
    PluginDescriptorRecord()->ReleaseResults(call.results, call.count);
  }
  call.leaked = DmAllocStats().live - live;
  call.after = image;
  return call;
}

struct RefusedCase {
  const char* what;
  std::uint32_t width, height, stride;
};

// Records the entry must refuse with ERR_BAD_ARG without reading a pixel, after raising the
// stride to the width.
const RefusedCase kRefused[] = {
    {"largest u32 width, stride raised to it", 0xFFFFFFFFu, 1, 0},
    {"largest u32 height", 1, 0xFFFFFFFFu, 1},
    {"largest u32 stride", 1, 1, 0xFFFFFFFFu},
    {"largest u32 everywhere", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {"stride just above int", 1, 1, 0x80000000u},
    {"width int max, height 1: width + height is one above int", 0x7FFFFFFFu, 1, 0},
    {"height int max, width 1: width + height is one above int", 1, 0x7FFFFFFFu, 1},
    {"height x stride one above int", 2, 0x40000000u, 2},
    {"height x stride one above int the other way", 0x40000000u, 2, 0},
    {"square just above int pixels", 46341, 46341, 0},
    {"height x stride wraps 32 bits to 0", 0x100u, 0x01000000u, 0x100u},
    {"height x stride wraps 32 bits to 2", 3, 3, 0x55555556u},
    {"height x stride wraps 32 bits to 4", 4, 0x40000001u, 4},
    {"u32 width and height, their product's low 32 bits 1", 0xFFFFFFFFu, 0xFFFFFFFFu, 0},
    {"wide image, small height x width, huge stride", 16, 16, 0x10000001u},
};

TEST(HostileRecordTest, OversizedRecordsAreRefusedBeforeAnyPixelIsRead) {
  NoAccessPage page;
  ASSERT_NE(page.data(), nullptr);
  for (const RefusedCase& c : kRefused) {
    const Call call = DecodeRecord(c.width, c.height, c.stride, page.data());
    EXPECT_EQ(call.status, DM2D_ERR_BAD_ARG) << c.what;
    EXPECT_EQ(call.results, nullptr) << c.what;
    EXPECT_EQ(call.count, 77) << c.what;
    EXPECT_EQ(call.leaked, 0) << c.what;
    EXPECT_EQ(call.after.stride, c.stride < c.width ? c.width : c.stride) << c.what;
    EXPECT_EQ(call.after.symbology, 0u) << c.what;
  }
}

struct AcceptedCase {
  const char* what;
  std::uint32_t width, height, stride;
  bool pattern;  // fill the pixels with a pattern of marks; else they stay all 0
};

// Records within the entry's limits whose pixels the host really holds: the buffer is
// (height - 1) x stride + width bytes, so the last row ends at the trailing guard page. Each
// call must end with one of the entry's codes and nothing left allocated. The driver's edge map
// takes height x stride bytes whatever the width, so the first record asks for 2 GiB, which a
// 32-bit process cannot have; the others keep their strides modest for the sake of time.
const AcceptedCase kAccepted[] = {
    {"one row, stride int max", 64, 1, 0x7FFFFFFFu, true},
    {"one pixel, stride 64 MiB", 1, 1, 0x04000000u, true},
    {"two rows 32 MiB apart", 64, 2, 0x02000000u, true},
    {"seventeen rows 2 MiB apart", 300, 17, 0x00200001u, true},
    {"sixteen rows 4 MiB apart", 16, 16, 0x003FFFFFu, true},
    {"one pixel", 1, 1, 1, true},
    {"one column, a million rows", 1, 1 << 20, 1, true},
    {"one row, a million pixels", 1 << 20, 1, 0, true},
    {"fifteen rows: too low for the binarisation", 4096, 15, 4096, true},
    {"fifteen columns: too narrow for the binarisation", 15, 4096, 15, true},
    {"sixteen by sixteen", 16, 16, 16, true},
    {"sixteen megapixels of black in one column", 1, 1u << 24, 1, false},
};

void FillMarks(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
               std::uint32_t stride) {
  // Light paper with dark squares and bars: something for the locator to trace wherever the
  // image is large enough.
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = pixels + static_cast<std::uint64_t>(y) * stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool dark = ((x / 6) % 3 == 0 && (y / 6) % 2 == 0) || (x % 23 == 0);
      row[x] = dark ? 20 : 230;
    }
  }
}

TEST(HostileRecordTest, RecordsAtTheLimitsReadOnlyTheirPixels) {
  for (const AcceptedCase& c : kAccepted) {
    const std::uint64_t stride = c.stride < c.width ? c.width : c.stride;
    const std::uint64_t bytes = (static_cast<std::uint64_t>(c.height) - 1) * stride + c.width;
    GuardedBuffer buffer(bytes);
    if (buffer.data() == nullptr) {
      // Only a 32-bit process can lack the address space; the entry's refusal of what does not
      // fit an int is covered above.
      EXPECT_EQ(sizeof(void*), 4u) << c.what << ": no mapping of " << bytes << " bytes";
      continue;
    }
    if (c.pattern) {
      FillMarks(buffer.data(), c.width, c.height, static_cast<std::uint32_t>(stride));
    }
    const Call call = DecodeRecord(c.width, c.height, c.stride, buffer.data());
    EXPECT_TRUE(call.status == DM2D_OK || call.status == DM2D_ERR_NOT_FOUND ||
                call.status == DM2D_ERR_NO_MEMORY)
        << c.what << ": status " << call.status;
    EXPECT_EQ(call.leaked, 0) << c.what;
    EXPECT_EQ(call.after.stride, stride) << c.what;
    if (call.status != DM2D_OK) {
      EXPECT_EQ(call.results, nullptr) << c.what;
      EXPECT_EQ(call.count, 77) << c.what;
    }
  }
}

TEST(HostileRecordTest, NullPixelsWithLargeSizesIsNotFound) {
  const Call call = DecodeRecord(4000, 5000, 0, nullptr);
  EXPECT_EQ(call.status, DM2D_ERR_NOT_FOUND);
  EXPECT_EQ(call.results, nullptr);
  EXPECT_EQ(call.leaked, 0);
}

}  // namespace
}  // namespace dm::robust
