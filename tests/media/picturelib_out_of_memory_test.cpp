// The writers whose bytes go out through a library's callback (libpng's,
// libjpeg's) when memory runs out there: the error is the library's
// out-of-memory answer, and the allocation failure is left behind as a
// finished exception, not one caught for ever by a long jump out of its
// handler. This program's operator new fails on demand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <random>

#include "media/picturelib/core/entries.h"
#include "media/picturelib/core/errors.h"
#include "testing/picturelib_samples.h"

namespace {
// Allocations larger than this fail while it is not zero.
std::size_t g_failAbove = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (g_failAbove && size > g_failAbove) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace picturelib {
namespace {

using Writer = int (*)(const img_dib*, unsigned char*, int32_t, int32_t*);

int WritePng(const img_dib* dib, unsigned char* buffer, int32_t size, int32_t* written) {
  return entries::wrpngstreamdib(dib, 24, 0, buffer, size, written, nullptr, nullptr);
}
int WriteJpeg(const img_dib* dib, unsigned char* buffer, int32_t size, int32_t* written) {
  return entries::wrjpgstreamdib(dib, 24, 100, 0, buffer, size, written, nullptr, nullptr);
}

TEST(PicturelibOutOfMemory, WritersAnswerItAndLeaveNoExceptionCaught) {
  // Noise, so the coded file is far larger than the allocations that pass.
  samples::Picture noise{120, 80, {}};
  std::mt19937 random(7);
  for (int i = 0; i < noise.w * noise.h; ++i)
    noise.px.push_back({static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random())});
  const DibPtr dib = samples::ToDib(noise, 24);
  const struct {
    const char* label;
    Writer write;
  } cases[] = {{"png", WritePng}, {"jpeg", WriteJpeg}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<unsigned char> buffer(1 << 20);
    int32_t written = 0;
    g_failAbove = 4096;
    const int result = c.write(dib.get(), buffer.data(), static_cast<int32_t>(buffer.size()), &written);
    g_failAbove = 0;
    EXPECT_EQ(result, kErrOutOfMemory);
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(std::current_exception());
    // And with memory again, the same writer works.
    EXPECT_EQ(c.write(dib.get(), buffer.data(), static_cast<int32_t>(buffer.size()), &written), 1);
    EXPECT_GT(written, 4096);
  }
}

}  // namespace
}  // namespace picturelib
