#include "toolkit/presentation.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using namespace toolkit;

TEST(FitScale, TakesTheLargestFactorThatFits) {
  struct Case {
    int width, height, areaWidth, areaHeight;
    double scale;
  };
  const Case cases[] = {
      {632, 456, 1920, 1080, 1080.0 / 456},  // a laptop: the height decides
      {632, 456, 1366, 768, 768.0 / 456},    // a school's Chromebook
      {632, 456, 1264, 912, 2},              // exactly twice
      {632, 456, 1263, 912, 1263.0 / 632},   // one pixel short of it: the width decides
      {472, 336, 1920, 1080, 1080.0 / 336},  // the splash
      {632, 456, 600, 400, 400.0 / 456},     // a display smaller than the window
      {632, 456, 100, 50, kSmallestScale},   // far too small: the smallest factor
      {632, 456, 0, 0, 1},                   // no display bounds known
      {0, 0, 1920, 1080, 1},                 // nothing to show
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(FitScale(c.width, c.height, c.areaWidth, c.areaHeight), c.scale)
        << c.width << "x" << c.height << " in " << c.areaWidth << "x" << c.areaHeight;
}

// The screens children play on, in device pixels: the game fills nearly all
// of the side that limits it, and is centred along the other.
TEST(Presentation, FillsTheLimitingSideOfEveryScreenAndCentres) {
  struct Case {
    const char* what;
    int width, height;
  };
  const Case cases[] = {
      {"Chromebook", 1366, 768},
      {"laptop at 125 %: 1536 x 864 CSS pixels", 1920, 1080},
      {"laptop at 150 %: 1280 x 720 CSS pixels", 1920, 1080},
      {"tablet, 1024 x 768 CSS pixels at 2", 2048, 1536},
      {"tablet upright, 810 x 1080 CSS pixels at 2", 1620, 2160},
      {"phone sideways, 844 x 390 CSS pixels at 3", 2532, 1170},
      {"phone sideways, 740 x 360 CSS pixels at 4", 2960, 1440},
      {"a browser window of odd size", 1001, 657},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TPresentation p = TPresentation::Fit(632, 456, c.width, c.height);
    const int w = DevicePixel(632, p.scale), h = DevicePixel(456, p.scale);
    EXPECT_LE(w, c.width);
    EXPECT_LE(h, c.height);
    EXPECT_GE(std::max(static_cast<double>(w) / c.width, static_cast<double>(h) / c.height), 0.97);
    EXPECT_EQ(p.origin, (TPoint{(c.width - w) / 2, (c.height - h) / 2}));
  }
  const TPresentation small = TPresentation::Fit(632, 456, 100, 50);
  EXPECT_EQ(small.origin, (TPoint{0, 0})) << "a window too small for the smallest factor shows its top-left";
}

// A pointer lands on the logical pixel drawn under it, at every factor,
// and a margin never counts as the client area's edge.
TEST(Presentation, PointerPositionsMapToTheLogicalPixelDrawnThere) {
  for (double scale : {1.0, 0.75, 1.5, 1.684, 2.0, 2.368, 3.0}) {
    SCOPED_TRACE(scale);
    const TPresentation p{scale, {151, 7}};
    for (int logical = 0; logical < 632; ++logical)
      for (int d = DevicePixel(logical, scale); d < DevicePixel(logical + 1, scale); ++d)
        ASSERT_EQ(p.ToClient(151 + d, 7 + d), (TPoint{logical, logical})) << "device " << d;
    EXPECT_EQ(p.ToClient(150, 6), (TPoint{-1, -1}));
  }
}

using SurfacePtr = std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)>;

SurfacePtr MakeSurface(int w, int h, Uint32 format) {
  return {SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, format), SDL_FreeSurface};
}

TColor PixelOf(SDL_Surface* s, int x, int y) {
  Uint32 value = 0;
  SDL_LockSurface(s);
  value = static_cast<const Uint32*>(s->pixels)[y * (s->pitch / 4) + x];
  SDL_UnlockSurface(s);
  TColor c;
  SDL_GetRGB(value, s->format, &c.r, &c.g, &c.b);
  return c;
}

TEST(Present, CopiesThePictureAtItsPlaceAndFillsTheMarginsOpaqueInEveryWindowFormat) {
  const TColor colours[2][2] = {{clRed, {0, 255, 0}}, {{0, 0, 255}, {255, 255, 0}}};
  const SurfacePtr picture = MakeSurface(2, 2, SDL_PIXELFORMAT_XRGB8888);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      const SDL_Rect r{x, y, 1, 1};
      const TColor c = colours[y][x];
      SDL_FillRect(picture.get(), &r, SDL_MapRGB(picture->format, c.r, c.g, c.b));
    }
  // The back buffer's own layout, a browser canvas's (red and blue the other
  // way round, with or without alpha) and one only SDL's blit can convert to.
  for (Uint32 format : {SDL_PIXELFORMAT_XRGB8888, SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_XBGR8888,
                        SDL_PIXELFORMAT_RGBA8888}) {
    const SurfacePtr window = MakeSurface(5, 4, format);
    Present(picture.get(), window.get(), TPresentation{1.5, {2, 1}}, clAqua);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        const bool inside = x >= 2 && x < 4 && y >= 1 && y < 3;
        const TColor expected = inside ? colours[y - 1][x - 2] : clAqua;
        EXPECT_EQ(PixelOf(window.get(), x, y), expected)
            << "format " << SDL_GetPixelFormatName(format) << " at " << x << "," << y;
      }
    // A window with alpha shows every pixel opaque.
    if (window->format->Amask != 0) {
      Uint8 r, g, b, a;
      SDL_GetRGBA(static_cast<const Uint32*>(window->pixels)[1 * (window->pitch / 4) + 2], window->format, &r, &g, &b, &a);
      EXPECT_EQ(a, 255) << SDL_GetPixelFormatName(format);
    }
  }
}

// A tick changes only the scene: that part alone reaches the window, and
// the rest of the window (margins too) is left as it was.
TEST(Present, APartCopiesOnlyItselfInEveryWindowFormat) {
  const SurfacePtr picture = MakeSurface(4, 3, SDL_PIXELFORMAT_XRGB8888);
  SDL_FillRect(picture.get(), nullptr, SDL_MapRGB(picture->format, 255, 0, 0));
  for (Uint32 format : {SDL_PIXELFORMAT_XRGB8888, SDL_PIXELFORMAT_ABGR8888}) {
    const SurfacePtr window = MakeSurface(7, 5, format);
    SDL_FillRect(window.get(), nullptr, SDL_MapRGB(window->format, 0, 0, 0));
    const SDL_Rect part{1, 1, 2, 5};  // reaching past the picture's bottom
    Present(picture.get(), window.get(), TPresentation{1, {2, 1}}, clAqua, &part);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const bool copied = x >= 3 && x < 5 && y >= 2 && y < 4;
        EXPECT_EQ(PixelOf(window.get(), x, y), copied ? clRed : clBlack)
            << SDL_GetPixelFormatName(format) << " at " << x << "," << y;
      }
  }
}

TEST(Present, ClipsAPictureLargerThanItsWindow) {
  const SurfacePtr picture = MakeSurface(4, 4, SDL_PIXELFORMAT_XRGB8888);
  SDL_FillRect(picture.get(), nullptr, SDL_MapRGB(picture->format, 255, 0, 0));
  const SurfacePtr window = MakeSurface(5, 3, SDL_PIXELFORMAT_XRGB8888);
  Present(picture.get(), window.get(), TPresentation{1, {1, 0}}, clAqua);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelOf(window.get(), x, y), x == 0 ? clAqua : clRed) << x << "," << y;
}

}  // namespace
