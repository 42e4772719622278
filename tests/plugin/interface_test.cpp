// The binary interface as a host sees it: the shared library loaded with dlopen, the descriptor
// read as raw bytes and every entry called through its pointer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "datamatrix2d/datamatrix2d.h"

namespace {

// Pointer size of the build. The descriptor and the records hold pointers, so their expected
// offsets and sizes depend on it.
constexpr std::size_t kPtr = sizeof(void*);

// Puts a little-endian word together byte by byte, so p needs no alignment: EF CA AC 0A gives
// 0x0AACCAEF. Each byte is widened before its shift, since p[3] << 24 on a plain int could reach
// the sign bit.
std::uint32_t ReadU32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

class InterfaceTest : public ::testing::Test {
 protected:
  // Loads the library once for the whole suite. RTLD_NOW makes an unresolved function fail here
  // instead of at its first call, and RTLD_LOCAL keeps the plug-in's symbols from serving other
  // libraries. The descriptor is used through a bare pointer, so no test may unload the library;
  // that waits for TearDownTestSuite.
  static void SetUpTestSuite() {
    handle_ = dlopen(DM_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    auto entry =
        reinterpret_cast<const PluginDescriptor* (*)()>(dlsym(handle_, "DataMatrix2D_Decoder"));
    ASSERT_NE(entry, nullptr);
    descriptor_ = entry();
  }
  static void TearDownTestSuite() {
    if (handle_ != nullptr) {
      dlclose(handle_);
    }
  }

  // Describes tightly packed rows, one byte a pixel, with symbology left at 0. The image borrows
  // the vector's buffer, so the vector must outlive it and must not be resized meanwhile.
  ImageDesc Image(std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height) {
    ImageDesc image{};
    image.magic = DM2D_IMAGE_MAGIC;
    image.version = DM2D_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.stride = width;
    image.pixels = pixels.data();
    return image;
  }

  static void* handle_;
  static const PluginDescriptor* descriptor_;
};

void* InterfaceTest::handle_ = nullptr;
const PluginDescriptor* InterfaceTest::descriptor_ = nullptr;

TEST_F(InterfaceTest, DescriptorBytesFieldByField) {
  auto entry =
      reinterpret_cast<const PluginDescriptor* (*)()>(dlsym(handle_, "DataMatrix2D_Decoder"));
  EXPECT_EQ(entry(), descriptor_) << "the same address on every call";
  const auto* bytes = reinterpret_cast<const unsigned char*>(descriptor_);
  EXPECT_EQ(ReadU32(bytes + 0), 0x0AACCAEFu);
  EXPECT_EQ(ReadU32(bytes + 4), 0x100u);
  EXPECT_EQ(ReadU32(bytes + 8), 2u);
  EXPECT_EQ(ReadU32(bytes + 12), 2u);
  EXPECT_EQ(ReadU32(bytes + 16), 33u);
  // Nine entry slots follow, pointer-aligned; the tenth field is the name.
  const std::size_t entries = (20 + kPtr - 1) / kPtr * kPtr;
  // The five words end at byte 20, which is rounded up to the pointer size: with 8-byte pointers
  // 27 / 8 * 8 = 24, with 4-byte pointers 20.
  void* slots[9];
  std::memcpy(slots, bytes + entries, sizeof(slots));
  for (int i = 0; i < 9; ++i) {
    if (i == 5) {
      EXPECT_EQ(slots[i], nullptr) << "the empty slot";
    } else {
      EXPECT_NE(slots[i], nullptr) << "slot " << i;
    }
  }
  EXPECT_EQ(slots[1], slots[2]) << "the not-supported entry appears twice";
  const unsigned char* name = bytes + entries + 9 * kPtr;
  // The array is filled up with zeros, so comparing all 24 bytes checks the padding after the 11
  // characters too. With 8-byte pointers the name starts at 24 + 72 = 96 and ends at 120, the size
  // of the whole descriptor.
  const char expected[24] = "DATA MATRIX";
  EXPECT_EQ(std::memcmp(name, expected, 24), 0);
  EXPECT_EQ(sizeof(PluginDescriptor), kPtr == 4 ? 80u : 120u);
  if (kPtr == 4) {
    EXPECT_EQ(entries, 20u);
    EXPECT_EQ(name - bytes, 56);
  }
}

TEST_F(InterfaceTest, FixedEntriesAndName) {
  EXPECT_EQ(descriptor_->notSupportedA(), -1);
  EXPECT_EQ(descriptor_->notSupportedB(), -1);
  EXPECT_EQ(descriptor_->alwaysOne(), 1);
  EXPECT_EQ(descriptor_->alwaysZero(), 0);
  // Compares addresses, not text: the entry has to return the descriptor's own name field. 33 is
  // the value read at byte 16 in the test above.
  EXPECT_EQ(descriptor_->GetSymbologyName(33), descriptor_->name);
  EXPECT_EQ(descriptor_->GetSymbologyName(32), nullptr);
  EXPECT_EQ(descriptor_->GetSymbolSeen(), 0);
}

TEST_F(InterfaceTest, RecordLayouts) {
  EXPECT_EQ(sizeof(ImageDesc), kPtr == 4 ? 28u : 32u);
  // The offset is the same in both builds because 24 is a multiple of both 4 and 8; only the
  // pointer's own size then changes the total, 28 or 32.
  EXPECT_EQ(offsetof(ImageDesc, pixels), 24u);
  EXPECT_EQ(sizeof(DecodeResult), kPtr == 4 ? 56u : 72u);
  EXPECT_EQ(offsetof(DecodeResult, length), kPtr == 4 ? 12u : 16u);
  EXPECT_EQ(offsetof(DecodeResult, reserved), kPtr == 4 ? 24u : 36u);
}

struct CheckCase {
  const char* what;
  std::uint32_t magic, version, width, height;
  int expected;
};

TEST_F(InterfaceTest, OrderOfTheChecks) {
  // The first two rows break two rules at once, and the expected code tells which is checked
  // first: magic before version, version before the dimensions.
  const CheckCase cases[] = {
      {"wrong magic and version", 1, 7, 10, 10, DM2D_ERR_BAD_MAGIC},
      {"wrong version and width 0", DM2D_IMAGE_MAGIC, 3, 0, 10, DM2D_ERR_BAD_VERSION},
      {"height and width 0", DM2D_IMAGE_MAGIC, 2, 0, 0, DM2D_ERR_BAD_ARG},
      {"height 0", DM2D_IMAGE_MAGIC, 2, 10, 0, DM2D_ERR_BAD_ARG},
      {"width 0", DM2D_IMAGE_MAGIC, 2, 0, 10, DM2D_ERR_BAD_ARG},
  };
  std::vector<std::uint8_t> pixels(100, 255);
  for (const CheckCase& c : cases) {
    ImageDesc image = Image(pixels, c.width, c.height);
    image.magic = c.magic;
    image.version = c.version;
    // These values mark the fields as untouched. A stride of 0 would be raised to the width by a
    // decode that got past the checks, and the made-up results address is only compared, never
    // followed.
    image.stride = 0;
    image.symbology = 77;
    DecodeResult* results = reinterpret_cast<DecodeResult*>(0x1234);
    int count = 42;
    EXPECT_EQ(descriptor_->Decode(nullptr, nullptr, &image, &results, &count), c.expected)
        << c.what;
    // Refused before anything is written.
    EXPECT_EQ(image.stride, 0u) << c.what;
    EXPECT_EQ(image.symbology, 77u) << c.what;
    EXPECT_EQ(count, 42) << c.what;
    EXPECT_EQ(results, reinterpret_cast<DecodeResult*>(0x1234)) << c.what;
  }
  ImageDesc image = Image(pixels, 10, 10);
  DecodeResult* results = nullptr;
  EXPECT_EQ(descriptor_->Decode(nullptr, nullptr, nullptr, &results, nullptr), DM2D_ERR_NULL_ARG);
  EXPECT_EQ(descriptor_->Decode(nullptr, nullptr, &image, nullptr, nullptr), DM2D_ERR_NULL_ARG);
  image.magic = 0;
  EXPECT_EQ(descriptor_->Decode(nullptr, nullptr, &image, nullptr, nullptr), DM2D_ERR_NULL_ARG)
      << "null results is checked before the magic";
}

// Past the header checks the outputs are treated differently: results is cleared even though
// nothing is found, while count keeps its old value. The uniform grey image has nothing to locate,
// and its stride of 0 becomes the width, 100.
TEST_F(InterfaceTest, FailedDecodeRaisesStrideAndLeavesCount) {
  std::vector<std::uint8_t> pixels(100 * 20, 200);
  ImageDesc image = Image(pixels, 100, 20);
  image.stride = 0;
  DecodeResult* results = reinterpret_cast<DecodeResult*>(0x1234);
  int count = 42;
  EXPECT_EQ(descriptor_->Decode(nullptr, nullptr, &image, &results, &count), DM2D_ERR_NOT_FOUND);
  EXPECT_EQ(image.stride, 100u);
  EXPECT_EQ(results, nullptr);
  EXPECT_EQ(count, 42);
  EXPECT_EQ(image.symbology, 0u);
}

// A null pixel pointer under a valid header counts as an image without a symbol, not as a bad
// argument. The null count pointer is accepted as well.
TEST_F(InterfaceTest, NullPixelsIsNotFound) {
  std::vector<std::uint8_t> none;
  ImageDesc image = Image(none, 20, 20);
  image.pixels = nullptr;
  DecodeResult* results = nullptr;
  EXPECT_EQ(descriptor_->Decode(nullptr, nullptr, &image, &results, nullptr), DM2D_ERR_NOT_FOUND);
}

// These sizes are refused later than a bad header: results is already cleared here, whereas a
// wrong magic leaves it alone. In the third row the stride of 0 stands for the width, and 0x10000
// x 0x10000 is 2^32, which is 0 in 32 bits.
TEST_F(InterfaceTest, ImagesWhoseBuffersCannotBeSizedAreRefused) {
  struct Size {
    std::uint32_t width, height, stride;
  };
  const Size sizes[] = {
      {0x80000000u, 1, 0},      // width above INT_MAX
      {1, 0x80000000u, 1},      // height above INT_MAX
      {0x10000u, 0x10000u, 0},  // height x stride wraps 32 bits
      {1, 2, 0xFFFFFFFFu},      // stride alone too large
      {0x7FFFFFFFu, 1, 0},      // width + height overflows an int
  };
  // One byte is enough behind these huge sizes, because the refusal has to come before any pixel
  // is read.
  std::uint8_t pixel = 0;
  for (const Size& s : sizes) {
    ImageDesc image{};
    image.magic = DM2D_IMAGE_MAGIC;
    image.version = DM2D_IMAGE_VERSION;
    image.width = s.width;
    image.height = s.height;
    image.stride = s.stride;
    image.pixels = &pixel;
    DecodeResult* results = reinterpret_cast<DecodeResult*>(0x1234);
    EXPECT_EQ(descriptor_->Decode(nullptr, nullptr, &image, &results, nullptr), DM2D_ERR_BAD_ARG)
        << s.width << "x" << s.height << " stride " << s.stride;
    EXPECT_EQ(results, nullptr);
  }
}

TEST_F(InterfaceTest, ReleaseResults) {
  EXPECT_EQ(descriptor_->ReleaseResults(nullptr, 5), 0);
  // Arrays as Decode hands them out come from the plug-in's heap, which is the C heap.
  auto* one = static_cast<DecodeResult*>(std::calloc(1, sizeof(DecodeResult)));
  EXPECT_EQ(descriptor_->ReleaseResults(one, 0), 0) << "count 0 frees only the array block";

  // A bad record stops the release and leaves the array with the caller, who can repair the record
  // and call again. Here record 1 fails on its version, then on its magic, and the third call
  // frees the array. Record 0 is visited each time, which works because its text was set to null
  // when it was freed.
  auto* two = static_cast<DecodeResult*>(std::calloc(2, sizeof(DecodeResult)));
  two[0].magic = DM2D_RESULT_MAGIC;
  two[0].version = 1;
  two[0].text = static_cast<char*>(std::malloc(4));
  two[1].magic = DM2D_RESULT_MAGIC;
  two[1].version = 2;
  EXPECT_EQ(descriptor_->ReleaseResults(two, 2), DM2D_ERR_BAD_ARG);
  EXPECT_EQ(two[0].text, nullptr) << "freed before the bad record, and not freed twice later";
  two[1].version = 1;
  two[1].magic = 0x12345678;
  EXPECT_EQ(descriptor_->ReleaseResults(two, 2), DM2D_ERR_BAD_MAGIC);
  two[1].magic = DM2D_RESULT_MAGIC;
  EXPECT_EQ(descriptor_->ReleaseResults(two, 2), 0);
}

}  // namespace
