// The header probe and the TIFF page query: what they report for small files
// of every format, and how they refuse truncated and hostile ones (the typed
// reader refuses them the same way, before any decoder sees the bytes).
#include <gtest/gtest.h>
// libjpeg's header leans on these two.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <string>
#include <vector>

#include "media/picturelib/core/entries.h"
#include "media/picturelib/core/errors.h"
#include "media/picturelib/core/limits.h"
#include "testing/picturelib_samples.h"
#include "tests/media/picturelib_checks.h"

namespace picturelib {
namespace {

using Bytes_ = std::vector<uint8_t>;

// Holds every output streaminfo writes for one buffer, so a test can compare a whole probe result
// with one table row; the numbers start at zero, so a field the probe leaves untouched reads as
// zero.
struct Report {
  int result = 0;
  std::string name, klass;
  int32_t width = 0, height = 0;
  int16_t bits = 0, extra1 = 0, extra2 = 0;
};

// Runs the probe over a whole vector with zero-filled name and class buffers of the library's own
// sizes and a final argument of 0, then copies both buffers into strings after the call.
Report StreamInfo(const Bytes_& b) {
  Report r;
  char name[IMG_NAME_BUFFER] = {};
  char klass[IMG_CLASS_BUFFER] = {};
  // The vector's size is narrowed to int32_t, the length type the probe takes; every sample here
  // is far below that range.
  r.result = entries::streaminfo(b.data(), static_cast<int32_t>(b.size()), name, &r.width, &r.height, &r.bits,
                                 &r.extra1, &r.extra2, klass, 0);
  r.name = name;
  r.klass = klass;
  return r;
}

// A JPEG with stray bytes after its first segment, which decoders skip.
std::vector<uint8_t> JpegWithStrayBytes(const samples::Picture& p) {
  std::vector<uint8_t> b = samples::Jpeg(p);
  // Bytes 0 and 1 are the start-of-image marker, bytes 2 and 3 the next marker, and bytes 4 and 5
  // its big-endian length, which counts itself but not the marker; a length of 16 puts the
  // segment's end at 4 + 16 = 20.
  const std::size_t after = 4 + Be16(&b[4]);
  // Three zero bytes go in exactly at that boundary, so the probe has to step over bytes that
  // belong to no segment before it reaches the frame header.
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(after), {0, 0, 0});
  return b;
}

// Each row pairs a sample file with every field the probe should report. In these rows extra1 is
// the palette size where there is one, and extra2 follows the image type given to samples::Tga and
// the TIFF page count, is 1 and 3 for the 8-bit and 24-bit PCX, and 1 for the run-length BMP.
TEST(PicturelibProbe, ReportsEachFormat) {
  const samples::Picture ramp = samples::Ramp(7, 5), few = samples::Few(9, 4, 5);
  const struct {
    const char* label;
    Bytes_ bytes;
    const char* name;
    const char* klass;
    int32_t width, height;
    int16_t bits, extra1, extra2;
  } cases[] = {
      {"png", samples::Png(ramp), "PNG", "RGB", 7, 5, 24, 0, 0},
      {"jpeg", samples::Jpeg(ramp), "JPEG", "YCbCr", 7, 5, 24, 0, 0},
      {"jpeg with stray bytes", JpegWithStrayBytes(ramp), "JPEG", "YCbCr", 7, 5, 24, 0, 0},
      {"gif", samples::Gif(few), "GIF", "PALETTE", 9, 4, 8, 256, 0},
      {"bmp 24", samples::Bmp24(ramp), "BMP", "RGB", 7, 5, 24, 0, 0},
      {"bmp 4 with 5 colours", samples::BmpOf(samples::ToDib(few, 4).get()), "BMP", "PALETTE", 9, 4, 4, 5, 0},
      {"bmp top-down", samples::BmpOf(samples::ToDib(ramp, 24, true).get()), "BMP", "RGB", 7, 5, 24, 0, 0},
      {"bmp core header", samples::BmpCore(few), "BMP", "PALETTE", 9, 4, 8, 256, 0},
      {"bmp rle8", samples::BmpOf(samples::Rle8Block().get()), "BMP", "PALETTE", 4, 3, 8, 16, 1},
      {"pcx 8", samples::Pcx(few, false), "PCX", "PALETTE", 9, 4, 8, 256, 1},
      {"pcx 24", samples::Pcx(ramp, true), "PCX", "RGB", 7, 5, 24, 0, 3},
      {"tga 24", samples::Tga(ramp, 2), "TGA", "RGB", 7, 5, 24, 0, 2},
      {"tga rle", samples::Tga(ramp, 10), "TGA", "RGB", 7, 5, 24, 0, 10},
      {"tga mapped", samples::Tga(few, 1), "TGA", "PALETTE", 9, 4, 8, 5, 1},
      {"tga grey", samples::Tga(few, 3), "TGA", "GRAY", 9, 4, 8, 0, 3},
      {"tiff little-endian", samples::Tiff({ramp}, false), "TIFF", "RGB", 7, 5, 24, 0, 1},
      {"tiff big-endian, 2 pages", samples::Tiff({few, ramp}, true), "TIFF", "RGB", 9, 4, 24, 0, 2},
      {"tiff lzw", samples::TiffCoded(ramp, 5), "TIFF", "RGB", 7, 5, 24, 0, 1},
  };
  // SCOPED_TRACE tags each failure with the row's label; the ASSERT_EQ on the result ends the
  // whole test at the first row the probe refuses, since the other fields mean nothing then.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Report r = StreamInfo(c.bytes);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.klass, c.klass);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.bits, c.bits);
    EXPECT_EQ(r.extra1, c.extra1);
    EXPECT_EQ(r.extra2, c.extra2);
  }
}

// Page 0 is refused, but a page past the end succeeds and reports the last page; the two-page
// sample is big-endian with pages of 4 x 3 and 2 x 6, and the compression values are TIFF's codes
// 1 (none), 5 (LZW) and 32773 (PackBits).
TEST(PicturelibProbe, TiffPagesAndCompression) {
  const Bytes_ twoPages = samples::Tiff({samples::Ramp(4, 3), samples::Ramp(2, 6)}, true);
  const struct {
    const char* label;
    Bytes_ bytes;
    int16_t page;
    int result;
    int32_t width, height, compression;
    int16_t pages, bits;
  } cases[] = {
      {"first page", twoPages, 1, 1, 4, 3, 1, 2, 24},
      {"second page", twoPages, 2, 1, 2, 6, 1, 2, 24},
      // The last page, so that a caller can lower its page to the count.
      {"past the last page", twoPages, 3, 1, 2, 6, 1, 2, 24},
      {"page zero", twoPages, 0, kErrNoSuchPage, 0, 0, 0, 0, 0},
      {"lzw", samples::TiffCoded(samples::Ramp(5, 5), 5), 1, 1, 5, 5, 5, 1, 24},
      {"packbits", samples::TiffCoded(samples::Ramp(5, 5), 32773), 1, 1, 5, 5, 32773, 1, 24},
      {"not a tiff", samples::Png(samples::Ramp(2, 2)), 1, kErrNotTiff, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The fourth output has no name in the call; every successful row expects 2 in it, as the
    // comment in the loop says.
    int32_t width = 0, height = 0, compression = 0, spare = 0;
    int16_t pages = 0, bits = 0;
    EXPECT_EQ(entries::getinfostream(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), c.page, &width, &height,
                                     &compression, &spare, &pages, &bits),
              c.result);
    // A refused call is checked on its return code alone; the rows hold zeros for outputs that are
    // never compared.
    if (c.result != 1) continue;
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(compression, c.compression);
    EXPECT_EQ(pages, c.pages);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(spare, 2);  // photometric RGB
  }
}

// ---- hostile and broken files ----

Bytes_ Cut(Bytes_ b, std::size_t keep) {
  // Each of these helpers takes its bytes by value, so it edits a copy and the shared sample stays
  // intact for the next row; Cut is only called with keep below the size.
  b.resize(keep);
  return b;
}
Bytes_ With(Bytes_ b, std::size_t at, std::initializer_list<uint8_t> bytes) {
  // at() throws std::out_of_range for an offset past the end, so a mistyped offset fails the test
  // instead of writing past the buffer; the offset advances one byte per value.
  for (uint8_t v : bytes) b.at(at++) = v;
  return b;
}
Bytes_ WithLe32(Bytes_ b, std::size_t at, uint32_t v) {
  PutLe32(&b.at(at), v);
  return b;
}
Bytes_ WithLe16(Bytes_ b, std::size_t at, uint16_t v) {
  PutLe16(&b.at(at), v);
  return b;
}
Bytes_ WithBe32(Bytes_ b, std::size_t at, uint32_t v) {
  // Splits v into bytes from the most significant down, the order PNG stores its numbers in: 16385
  // becomes 00 00 40 01.
  return With(b, at,
              {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
               static_cast<uint8_t>(v)});
}

// A JPEG with `scans` empty scans after its frame header.
Bytes_ JpegWithScans(int scans) {
  Bytes_ b = samples::Jpeg(samples::Ramp(8, 8));
  // Relies on the sample ending with the two end-of-image bytes; removing them lets the added
  // scans land before a fresh end marker.
  b.resize(b.size() - 2);  // drop EOI
  // Each added scan is a start-of-scan marker whose header length of 8 covers one component,
  // followed by one data byte; 200 copies make the 200-scan row.
  for (int i = 0; i < scans; ++i) b.insert(b.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0x12});
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// `jpeg` with the size in its frame header (of marker `frame`) replaced.
Bytes_ FrameClaiming(Bytes_ jpeg, uint8_t frame, uint16_t width, uint16_t height) {
  // Looks for 0xFF followed by the requested frame marker; i + 9 < size keeps bytes i + 5 to i + 8
  // in range. A frame header holds marker (2), length (2) and precision (1) before height and
  // width, each big-endian, and only the first match is rewritten.
  for (std::size_t i = 0; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == frame) {
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      return jpeg;
    }
  // Without such a marker the helper was given the wrong one; the failure is recorded without
  // stopping the test, and the bytes come back unchanged.
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// A JPEG whose frame header claims another size.
Bytes_ JpegClaiming(uint16_t width, uint16_t height) {
  // 0xC0 is the baseline frame marker, which the sample JPEG must carry for the rewrite to happen.
  return FrameClaiming(samples::Jpeg(samples::Ramp(8, 8)), 0xC0, width, height);
}

// Where the first image descriptor of a sample GIF starts (after the global
// table and the graphic control extension).
constexpr std::size_t kGifImage = 13 + 768 + 8;

using Reader = int (*)(const Bytes_&, img_dib**);
// Entry is a non-type template parameter, so each reader becomes a plain function of the Reader
// shape that the case tables can hold as a pointer; the third argument is 24, the depth the reader
// tests also ask for.
template <auto Entry>
int ReadWith(const Bytes_& b, img_dib** out) {
  return Entry(b.data(), static_cast<int32_t>(b.size()), 24, 0, out, nullptr, nullptr, nullptr, 0);
}
int ReadJpeg(const Bytes_& b, img_dib** out) {
  // The JPEG and TIFF readers take different argument lists from the others, so each gets its own
  // adapter with the same Reader shape.
  return entries::rdjpgstreamdib(b.data(), static_cast<int32_t>(b.size()), 24, 1, 0, out, nullptr, nullptr, nullptr, 0);
}
int ReadTiff(const Bytes_& b, img_dib** out) {
  return entries::readtiffiledibstream(b.data(), static_cast<int32_t>(b.size()), 24, 0, 1, out, nullptr, nullptr, 0);
}

// Each row breaks a sample and gives the probe's answer and the typed reader's answer. They agree
// except where the broken header no longer identifies any format: there the probe says
// kErrUnknownFormat while the typed reader names its own format, kErrNotTga or kErrNotPng.
TEST(PicturelibProbe, RefusesTruncatedAndHostileFiles) {
  const samples::Picture ramp = samples::Ramp(7, 5), few = samples::Few(9, 4, 5);
  const Bytes_ png = samples::Png(ramp), gif = samples::Gif(few), tga = samples::Tga(ramp, 2);
  const Bytes_ bmp8 = samples::BmpOf(samples::ToDib(few, 8).get()), pcx = samples::Pcx(few, false);
  const Bytes_ tiff = samples::Tiff({ramp}, false);
  const Reader png_ = ReadWith<entries::rdpngstreamdib>, gif_ = ReadWith<entries::rdgifstreamdib>,
               bmp_ = ReadWith<entries::rdbmpstreamdib>, pcx_ = ReadWith<entries::rdpcxstreamdib>,
               tga_ = ReadWith<entries::readtgafilestreamdib>;
  // The 8-bit BMP's first IFD entry of the TIFF sample sits after its pixels.
  const std::size_t tiffIfd = Le32(tiff.data() + 4);
  const struct {
    const char* label;
    Bytes_ bytes;
    Reader read;
    int probe;  // what streaminfo answers
    // The code that the row's read function returns for the same bytes.
    int reader;
  } cases[] = {
      {"png cut in half", Cut(png, png.size() / 2), png_, kErrCorruptPng, kErrCorruptPng},
      {"png without IEND", Cut(png, png.size() - 12), png_, kErrCorruptPng, kErrCorruptPng},
      {"png of width 0", WithBe32(png, 16, 0), png_, kErrCorruptPng, kErrCorruptPng},
      {"png wider than the limit", WithBe32(png, 16, 16385), png_, kErrTooLarge, kErrTooLarge},
      {"png of 64M pixels from a few bytes", WithBe32(WithBe32(png, 16, 16000), 20, 4000), png_, kErrTooLarge,
       kErrTooLarge},
      {"png with a chunk longer than the file", WithBe32(png, 33, 0x10000), png_, kErrCorruptPng, kErrCorruptPng},
      {"jpeg cut before its first scan", Cut(samples::Jpeg(ramp), 200), ReadJpeg, kErrCorruptJpeg, kErrCorruptJpeg},
      {"jpeg of 65535 x 65535", JpegClaiming(65535, 65535), ReadJpeg, kErrTooLarge, kErrTooLarge},
      {"jpeg of height 0 (given later)", JpegClaiming(8, 0), ReadJpeg, kErrUnsupported, kErrUnsupported},
      {"jpeg with 200 scans", JpegWithScans(200), ReadJpeg, kErrUnsupported, kErrUnsupported},
      {"gif with a 65535-wide first image", WithLe16(gif, kGifImage + 5, 65535), gif_, kErrTooLarge, kErrTooLarge},
      {"gif cut inside its image data", Cut(gif, gif.size() - 10), gif_, kErrCorruptGif, kErrCorruptGif},
      {"gif with only a trailer", With(Cut(gif, kGifImage + 1), kGifImage, {0x3B}), gif_, kErrCorruptGif,
       kErrCorruptGif},
      {"bmp with more colours than the file", Cut(WithLe32(bmp8, 14 + 32, 256), 14 + 40 + 64), bmp_, kErrCorruptBmp,
       kErrCorruptBmp},
      {"bmp with 300 colours for 8 bits", WithLe32(bmp8, 14 + 32, 300), bmp_, kErrCorruptBmp, kErrCorruptBmp},
      {"bmp with its rows cut", Cut(bmp8, bmp8.size() - 4), bmp_, kErrCorruptBmp, kErrCorruptBmp},
      {"bmp of negative width", WithLe32(bmp8, 18, static_cast<uint32_t>(-9)), bmp_, kErrCorruptBmp, kErrCorruptBmp},
      {"bmp with 3 bits per pixel", WithLe16(bmp8, 28, 3), bmp_, kErrCorruptBmp, kErrCorruptBmp},
      {"bmp run-length top-down", WithLe32(samples::BmpOf(samples::Rle8Block().get()), 22, static_cast<uint32_t>(-3)),
       bmp_, kErrCorruptBmp, kErrCorruptBmp},
      {"pcx with xmax before xmin", WithLe16(pcx, 4, 100), pcx_, kErrCorruptPcx, kErrCorruptPcx},
      {"pcx of 16000 x 4000 from a few bytes", WithLe16(WithLe16(pcx, 8, 15999), 10, 3999), pcx_, kErrCorruptPcx,
       kErrCorruptPcx},
      {"tga cut inside its pixels", Cut(tga, tga.size() - 1), tga_, kErrCorruptTga, kErrCorruptTga},
      {"tga of width 0", WithLe16(tga, 12, 0), tga_, kErrUnknownFormat, kErrNotTga},
      {"tga of an unknown image type", With(tga, 2, {4}), tga_, kErrUnknownFormat, kErrNotTga},
      {"tga rle of 65535 x 65535", WithLe16(WithLe16(samples::Tga(ramp, 10), 12, 65535), 14, 65535), tga_, kErrTooLarge,
       kErrTooLarge},
      {"tiff with a bogus directory offset", WithLe32(tiff, 4, 0x7FFFFFF0), ReadTiff, kErrCorruptTiff, kErrCorruptTiff},
      {"tiff with a strip past the end", WithLe32(tiff, tiffIfd + 2 + 5 * 12 + 8, 0x100000), ReadTiff, kErrCorruptTiff,
       kErrCorruptTiff},
      {"tiff with more entries than bytes", WithLe16(tiff, tiffIfd, 0xFFFF), ReadTiff, kErrCorruptTiff,
       kErrCorruptTiff},
      {"bigtiff", With(tiff, 2, {43}), ReadTiff, kErrUnsupported, kErrUnsupported},
      {"text", Bytes_{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, png_, kErrUnknownFormat, kErrNotPng},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(StreamInfo(c.bytes).result, c.probe);
    // out starts as a non-null value, its own address, so the null check below proves the reader
    // cleared it on refusal and did not merely leave it alone.
    img_dib* out = reinterpret_cast<img_dib*>(&out);
    EXPECT_EQ(c.read(c.bytes, &out), c.reader);
    EXPECT_EQ(out, nullptr);
  }
}

// ---- pixels out of all proportion to their data ----

// The sample JPEG claiming `width` x `height`, its scan header kept and its
// coded data gone.
Bytes_ JpegWithoutScanData(uint16_t width, uint16_t height) {
  Bytes_ b = JpegClaiming(width, height);
  // The first start-of-scan marker is kept with its header: with the marker at i and a header
  // length L, the resize leaves i + 2 + L bytes, e.g. 614 for a marker at 600 with a length of 12;
  // i + 3 < size keeps both length bytes in range.
  for (std::size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xDA) {
      b.resize(i + 2 + Be16(&b[i + 2]));
      break;
    }
  // An end-of-image marker closes the file whether or not a scan marker was found.
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// The sample GIF's first image at `side` x `side` from one byte of codes.
Bytes_ GifFromOneByte(uint16_t side) {
  // The image descriptor opens with a one-byte separator and two 16-bit positions, so its
  // little-endian width sits at +5 and its height at +7; both become side.
  Bytes_ b = WithLe16(WithLe16(samples::Gif(samples::Few(9, 4, 5)), kGifImage + 5, side), kGifImage + 7, side);
  b.resize(kGifImage + 11);  // through the minimum code size
  // One sub-block of length 1 holding a single code byte, the zero-length block that ends the
  // image data, and the 0x3B trailer.
  b.insert(b.end(), {1, 0x04, 0, 0x3B});
  return b;
}

// A run-length BMP of `side` x `side` whose data is the end-of-picture code.
Bytes_ RleBmpOfTwoBytes(int32_t side) {
  Bytes_ b = samples::BmpOf(samples::Rle8Block().get());
  // The little-endian word at offset 10 of a BMP file is where pixel data starts, so cutting there
  // drops all the sample's runs while the header keeps its run-length compression.
  b.resize(Le32(b.data() + 10));
  b.insert(b.end(), {0, 1});
  // Width at 18 and height at 22 of the info header both become side, the height positive; side
  // 8192 claims 67,108,864 pixels from two bytes.
  return WithLe32(WithLe32(b, 18, static_cast<uint32_t>(side)), 22, static_cast<uint32_t>(side));
}

// The sample TIFF at `side` x `side` in one strip of its few bytes, said to
// be coded with `compression`.
Bytes_ TiffOfFewBytes(uint32_t side, uint16_t compression) {
  // The header's word at 4 is the directory offset; entries start 2 bytes later, after the entry
  // count, and are 12 bytes each with the value at +8. Entries 0, 1 and 7 get side and entry 3 the
  // compression code, in place, while the strip keeps the sample's few bytes.
  Bytes_ b = samples::Tiff({samples::Ramp(7, 5)}, false);
  const std::size_t ifd = Le32(b.data() + 4), entry = ifd + 2;
  b = WithLe32(WithLe32(b, entry + 8, side), entry + 12 + 8, side);
  b = WithLe16(b, entry + 3 * 12 + 8, compression);
  return WithLe32(b, entry + 7 * 12 + 8, side);
}

// An uncompressed 4:2:0 YCbCr TIFF of grey halves, with `1 / part` of its
// samples.
Bytes_ YCbCr420Tiff(uint32_t width, uint32_t height, int part = 1) {
  // With part 4, a 640 x 480 strip of 460,800 bytes is cut to 115,200.
  Bytes_ strip = GreyYCbCr420(width, height, 200, 50);
  strip.resize(strip.size() / static_cast<std::size_t>(part));
  // TIFF tag numbers: 258 gives 8 bits to each sample, 262 photometric 6 (YCbCr), 277 three
  // samples per pixel, 530 chroma subsampled 2 by 2.
  return OneStripTiff(width, height, {{258, {8, 8, 8}}, {262, {6}}, {277, {3}}, {530, {2, 2}}}, strip);
}

// Every row claims far more pixels than its bytes could decode to; both the probe and the reader
// must answer kErrTooLarge, with text that names the claimed size and what the data could hold.
TEST(PicturelibProbe, RefusesPicturesOutOfProportionToTheirData) {
  const Reader gif_ = ReadWith<entries::rdgifstreamdib>, bmp_ = ReadWith<entries::rdbmpstreamdib>;
  const struct {
    const char* label;
    Bytes_ bytes;
    Reader read;
    const char* size;  // as the error names it
  } cases[] = {
      {"jpeg with a frame and a scan header only", JpegWithoutScanData(8192, 8192), ReadJpeg, "8192 x 8192"},
      {"gif from one byte of codes", GifFromOneByte(8192), gif_, "8192 x 8192"},
      {"run-length bmp of two bytes", RleBmpOfTwoBytes(8192), bmp_, "8192 x 8192"},
      {"tiff deflate strip of a hundred bytes", TiffOfFewBytes(8000, 8), ReadTiff, "8000 x 8000"},
      {"tiff lzw strip of a hundred bytes", TiffOfFewBytes(8000, 5), ReadTiff, "8000 x 8000"},
      {"tiff packbits strip of a hundred bytes", TiffOfFewBytes(1000, 32773), ReadTiff, "1000 x 1000"},
      {"tiff plain strip of a hundred bytes", TiffOfFewBytes(100, 1), ReadTiff, "100 x 100"},
      {"tiff 4:2:0 strip of a quarter of its samples", YCbCr420Tiff(640, 480, 4), ReadTiff, "640 x 480"},
  };
  // The words say what was refused and what the data could have held, after
  // the probe too, which tries the other formats after the one that failed.
  const auto expectWords = [](int result, const char* size) {
    char text[256];
    // errortext gets only the code and a buffer, yet its text must name the refused size, so the
    // library keeps the details of the latest refusal between calls.
    entries::errortext(static_cast<uint16_t>(result), text, sizeof text);
    EXPECT_NE(std::string(text).find(size), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("at most"), std::string::npos) << text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const int probed = StreamInfo(c.bytes).result;
    EXPECT_EQ(probed, kErrTooLarge);
    expectWords(probed, c.size);
    img_dib* out = reinterpret_cast<img_dib*>(&out);
    const int result = c.read(c.bytes, &out);
    EXPECT_EQ(result, kErrTooLarge);
    EXPECT_EQ(out, nullptr);
    expectWords(result, c.size);
  }
  // The same sizes with the data they need still pass the probe.
  EXPECT_EQ(StreamInfo(JpegWithoutScanData(64, 64)).result, 1);
  EXPECT_EQ(StreamInfo(RleBmpOfTwoBytes(16)).result, 1);
}

// Subsampled chroma stores 12 bits a pixel, not 24: all its samples are
// data enough.
TEST(PicturelibProbe, SubsampledTiffHasDataEnoughInHalfTheBytes) {
  // At 4:2:0 there is one luma byte per pixel and one Cb and one Cr byte per 2 x 2 block: 307,200
  // + 2 x 76,800 = 460,800 bytes, which is 640 x 480 x 3 / 2.
  const Bytes_ tiff = YCbCr420Tiff(640, 480);
  // The file past its 8-byte header is the strip, a directory of nine 12-byte entries with its
  // 2-byte count and 4-byte link, and 6 more bytes, so no spare data sits outside the strip.
  ASSERT_EQ(tiff.size() - 8, 640u * 480 * 3 / 2 + 2 + 9 * 12 + 4 + 6);
  const Report r = StreamInfo(tiff);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.klass, "YCbCr");
  EXPECT_EQ(r.width, 640);
  EXPECT_EQ(r.height, 480);
}

// A flat picture coded arithmetically: its codes grow ever shorter, so the
// scan data is a few bytes whatever the size.
Bytes_ ArithmeticJpeg(int width, int height, uint8_t grey) {
  jpeg_compress_struct c;
  jpeg_error_mgr error;
  // libjpeg's standard error manager handles compression errors, and err must be set before
  // jpeg_create_compress runs.
  c.err = jpeg_std_error(&error);
  jpeg_create_compress(&c);
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest lets libjpeg allocate and grow the output buffer, reporting it through bytes and
  // size once compression finishes.
  jpeg_mem_dest(&c, &bytes, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  // jpeg_set_defaults reads in_color_space, so the colour space is set first; arith_code is set
  // afterwards because the defaults choose Huffman coding.
  jpeg_set_defaults(&c);
  c.arith_code = TRUE;
  jpeg_start_compress(&c, TRUE);
  // A single row of grey samples serves every scanline, since the picture is flat.
  std::vector<uint8_t> row(static_cast<std::size_t>(width), grey);
  JSAMPROW rows[] = {row.data()};
  while (c.next_scanline < c.image_height) jpeg_write_scanlines(&c, rows, 1);
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The bytes are copied out before libjpeg's buffer is released with free.
  Bytes_ b(bytes, bytes + size);
  std::free(bytes);
  return b;
}

// A one-grey 4000 x 4000 arithmetic JPEG of a few bytes must decode, yet the size limits still
// hold when its frame header (marker 0xC9) claims 20000 wide, or 16384 x 16384, which is
// 268,435,456 pixels.
TEST(PicturelibProbe, ArithmeticJpegNeedsNoFloorOfDataButKeepsTheSizeLimits) {
  const Bytes_ flat = ArithmeticJpeg(4000, 4000, 90);
  const struct {
    const char* label;
    Bytes_ bytes;
    int result;
  } cases[] = {
      {"4000 x 4000 of one colour", flat, 1},
      {"wider than the limit", FrameClaiming(flat, 0xC9, 20000, 4000), kErrTooLarge},
      {"each side at the limit, more pixels in all", FrameClaiming(flat, 0xC9, 16384, 16384), kErrTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Report r = StreamInfo(c.bytes);
    EXPECT_EQ(r.result, c.result);
    // out starts null, and Owned takes whatever the reader returned, so a decoded block is freed
    // when the iteration ends.
    img_dib* out = nullptr;
    EXPECT_EQ(ReadJpeg(c.bytes, &out), c.result);
    Owned dib(out);
    if (c.result != 1) continue;
    EXPECT_EQ(r.extra2, 9);  // arithmetic, sequential
    ASSERT_TRUE(dib);
    const DibRef d = InspectDib(dib.get());
    ASSERT_EQ(d.width, 4000);
    ASSERT_EQ(d.height, 4000);
    // Checks two corners and one inside point, each pixel being 3 bytes along its row.
    for (const auto& [x, y] : {std::pair{0, 0}, {3999, 3999}, {2000, 1234}}) {
      const uint8_t* p = d.Row(y) + 3 * x;
      // The block stores each pixel blue first, so bytes 2, 1 and 0 give red, green and blue.
      EXPECT_EQ((Rgb{p[2], p[1], p[0]}), (Rgb{90, 90, 90})) << x << "," << y;
    }
  }
}

// A null buffer, a zero length and a negative length are each refused with kErrBadArgument; with a
// valid PNG every output pointer may be null and the probe still succeeds.
TEST(PicturelibProbe, RefusesMissingInput) {
  const Bytes_ png = samples::Png(samples::Ramp(2, 2));
  EXPECT_EQ(entries::streaminfo(nullptr, 10, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            kErrBadArgument);
  EXPECT_EQ(entries::streaminfo(png.data(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            kErrBadArgument);
  EXPECT_EQ(entries::streaminfo(png.data(), -5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            kErrBadArgument);
  // Outputs are optional.
  EXPECT_EQ(entries::streaminfo(png.data(), static_cast<int32_t>(png.size()), nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, 0),
            1);
}

// Limits are process-wide state: they are saved, narrowed to 100 a side and 50 pixels, and
// restored right after the probe so later tests see the usual limits. A 10 x 6 picture keeps each
// side under 100 but makes 60 pixels, past 50.
TEST(PicturelibProbe, LimitsApplyToTotalPixels) {
  // Each side inside the limit, the product past it.
  const Limits saved = CurrentLimits();
  Limits small;
  small.maxSide = 100;
  small.maxPixels = 50;
  SetLimits(small);
  const Report r = StreamInfo(samples::Png(samples::Ramp(10, 6)));
  SetLimits(saved);
  EXPECT_EQ(r.result, kErrTooLarge);
}

}  // namespace
}  // namespace picturelib
