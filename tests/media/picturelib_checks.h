/*
 * Test helpers that decode byte buffers through the picturelib stream readers, compare decoded
 * pictures and build small TIFF files by hand. Read maps each Kind to its reader entry point.
 * ReadOk wraps Read, expects a result of 1 and hands back the picture under an owner that frees it
 * with std::free. Difference and MeanDifference score two Pictures. OneStripTiff and GreyYCbCr420
 * together produce a YCbCr TIFF to feed the readers.
 */
#pragma once
// Reading pictures back through the readers and comparing them, for the
// readers' and the writers' tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "media/picturelib/core/entries.h"
#include "media/picturelib/core/errors.h"
#include "testing/picturelib_samples.h"

namespace picturelib {

using Bytes_ = std::vector<uint8_t>;
using samples::Picture;

// Frees with std::free, the deleter Owned uses for every picture ReadOk returns.
struct Freed {
  void operator()(img_dib* d) const { std::free(d); }
};
using Owned = std::unique_ptr<img_dib, Freed>;

enum class Kind { Png, Jpeg, Gif, Bmp, Pcx, Tga, Tiff };

// Narrows the size to int32_t and the depth and dither flag to int16_t before the call. Only the
// TIFF reader takes the page, as int16_t, and its argument list has no nullptr before `out`.
inline int Read(Kind kind, const Bytes_& b, int depth, bool dither, img_dib** out, img_progress_fn progress = nullptr,
                void* control = nullptr, int page = 1) {
  const auto n = static_cast<int32_t>(b.size());
  const auto d = static_cast<int16_t>(depth);
  const int16_t t = dither;
  switch (kind) {
    case Kind::Png:
      return entries::rdpngstreamdib(b.data(), n, d, t, out, nullptr, control, progress, 0);
    case Kind::Jpeg:
      return entries::rdjpgstreamdib(b.data(), n, d, 1, t, out, nullptr, control, progress, 0);
    case Kind::Gif:
      return entries::rdgifstreamdib(b.data(), n, d, t, out, nullptr, control, progress, 0);
    case Kind::Bmp:
      return entries::rdbmpstreamdib(b.data(), n, d, t, out, nullptr, control, progress, 0);
    case Kind::Pcx:
      return entries::rdpcxstreamdib(b.data(), n, d, t, out, nullptr, control, progress, 0);
    case Kind::Tga:
      return entries::readtgafilestreamdib(b.data(), n, d, t, out, nullptr, control, progress, 0);
    case Kind::Tiff:
      return entries::readtiffiledibstream(b.data(), n, d, t, static_cast<int16_t>(page), out, control, progress, 0);
  }
  return 0;
}

// A failing result still returns whatever was left in `out`, often null. The expectation prints
// ErrorText for the code.
inline Owned ReadOk(Kind kind, const Bytes_& b, int depth, bool dither = false, int page = 1) {
  img_dib* out = nullptr;
  const int result = Read(kind, b, depth, dither, &out, nullptr, nullptr, page);
  EXPECT_EQ(result, 1) << ErrorText(static_cast<uint16_t>(result));
  return Owned(out);
}

// Largest difference of any channel of any pixel.
inline int Difference(const Picture& a, const Picture& b) {
  // On a size mismatch it returns 1000 instead of comparing pixels.
  if (a.w != b.w || a.h != b.h) return 1000;
  int most = 0;
  for (std::size_t i = 0; i < a.px.size(); ++i) {
    most = std::max(
        {most, std::abs(a.px[i].r - b.px[i].r), std::abs(a.px[i].g - b.px[i].g), std::abs(a.px[i].b - b.px[i].b)});
  }
  return most;
}

inline double MeanDifference(const Picture& a, const Picture& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.px.size() && a.px.size() == b.px.size(); ++i)
    sum += std::abs(a.px[i].r - b.px[i].r) + std::abs(a.px[i].g - b.px[i].g) + std::abs(a.px[i].b - b.px[i].b);
  // Averages over three channels per pixel: one pixel with differences 3, 6 and 0 gives 9 / 3 = 3.
  return sum / (3.0 * static_cast<double>(a.px.size()));
}

// A little-endian TIFF of one strip laid by hand: its size, the strip and
// its place, and `tags` of SHORT values for the rest.
inline Bytes_ OneStripTiff(uint32_t width, uint32_t height, const std::map<uint16_t, std::vector<uint16_t>>& tags,
                           const Bytes_& strip) {
  // The eight-byte header ("II", 42, then the IFD offset written later) is followed by the strip
  // at offset 8, which is why tag 273 holds 8.
  Bytes_ f(8 + strip.size(), 0);
  f[0] = f[1] = 'I';
  f[2] = 42;
  std::copy(strip.begin(), strip.end(), f.begin() + 8);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // These are type 4 (LONG) entries. Tag 278 set to the height makes the whole picture one strip.
  std::vector<Entry> entries = {{256, 4, 1, width},
                                {257, 4, 1, height},
                                {273, 4, 1, 8},
                                {278, 4, 1, height},
                                {279, 4, 1, static_cast<uint32_t>(strip.size())}};
  for (const auto& [tag, values] : tags) {
    // Up to two SHORTs fit in the value field, first one in the low half.
    uint32_t value = values[0] | (values.size() > 1 ? uint32_t{values[1]} << 16 : 0);
    // More than two SHORTs go after the strip at an even offset, and the entry holds that offset.
    if (values.size() > 2) {
      if (f.size() & 1) f.push_back(0);
      value = static_cast<uint32_t>(f.size());
      for (uint16_t v : values) f.insert(f.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    }
    entries.push_back({tag, 3, static_cast<uint32_t>(values.size()), value});
  }
  // TIFF requires IFD entries in ascending tag order.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  if (f.size() & 1) f.push_back(0);
  PutLe32(&f[4], static_cast<uint32_t>(f.size()));
  std::size_t at = f.size();
  // Adds the 2-byte count, 12 bytes per entry and a zero next-IFD offset. A 6-byte strip with no
  // extra tags puts the IFD at 14 and makes the file 14 + 66 = 80 bytes.
  f.resize(at + 2 + 12 * entries.size() + 4, 0);
  PutLe16(&f[at], static_cast<uint16_t>(entries.size()));
  for (const Entry& e : entries) {
    PutLe16(&f[at + 2], e.tag);
    PutLe16(&f[at + 4], e.type);
    PutLe32(&f[at + 6], e.count);
    PutLe32(&f[at + 10], e.value);
    at += 12;
  }
  return f;
}

// A 4:2:0 YCbCr strip of `width` x `height` grey pixels: `left` in the left
// half, `right` in the other, no colour.
inline Bytes_ GreyYCbCr420(uint32_t width, uint32_t height, uint8_t left, uint8_t right) {
  Bytes_ strip;
  for (uint32_t y = 0; y < height; y += 2)
    for (uint32_t x = 0; x < width; x += 2) {
      const uint8_t luma = x < width / 2 ? left : right;
      // Each 2x2 block gives four luma bytes, then Cb and Cr of 128, which carry no colour. A 4x2
      // picture gives two blocks, 12 bytes.
      strip.insert(strip.end(), {luma, luma, luma, luma, 128, 128});
    }
  return strip;
}

}  // namespace picturelib
