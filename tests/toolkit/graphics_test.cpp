/*
 * Tests for canvas and bitmap drawing. Text must land inside its measured extent, font points
 * convert at 96 dpi, unknown families fall back to an installed face, and the bundled faces must
 * match the desktop's picks. Block copies, fills and lines must touch exactly their pixels. The
 * scaled tests draw into bitmaps whose device surface is the logical size times a scale, and
 * compare it pixel by pixel with what SDL_ttf, SDL_image or plain sums give at that scale. Small
 * helpers find the bounding box of ink, build fonts and test surfaces, and read device pixels
 * straight from a surface.
 */
#include "toolkit/graphics.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "toolkit/font_faces.h"

namespace {

using namespace toolkit;

// Starts inverted, so the first differing pixel sets all four edges. If nothing was drawn, right
// stays -1, which the text test checks.
struct InkBox {
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};

// Reads logical pixels through the canvas and widens the box around each pixel that differs from
// the background.
InkBox FindInk(const TBitmap& b, TColor background) {
  InkBox box;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (b.Canvas().Pixel(x, y) != background) {
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
      }
  return box;
}

TFont MakeFont(const char* name, int height, bool bold) {
  TFont f;
  f.Name = name;
  f.Height = height;
  f.Bold = bold;
  return f;
}

// What the scene measures for hit tests must be where the glyphs land.
TEST(Canvas, TextIsDrawnWithinItsMeasuredExtentAndFillsIt) {
  // The ink box must lie within x to x + extent.X − 1 and y to y + extent.Y − 1, and must come
  // within the slack of both horizontal ends. The first font is given by points rather than by
  // pixel height.
  struct Case {
    TFont font;
    const char* text;
  };
  TFont points28 = MakeFont("Times New Roman", 0, false);
  points28.SetSize(28);
  const Case cases[] = {
      {points28, "m"},
      {points28, "cat"},
      {MakeFont("Times New Roman", 48, true), "c__t"},
      {MakeFont("Comic Sans MS", 64, true), "Tam"},
      {MakeFont("MS Sans Serif", 13, true), "(c) 2026 The Tamblo developers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TBitmap b(400, 120, clWhite);
    b.Canvas().Font = c.font;
    b.Canvas().Font.Color = clBlack;
    b.Canvas().Brush.Style = TBrushStyle::bsClear;
    const int x = 20, y = 10;
    b.Canvas().TextOut(x, y, c.text);
    TPoint extent = b.Canvas().TextExtent(c.text);
    InkBox ink = FindInk(b, clWhite);
    ASSERT_GE(ink.right, 0) << "nothing was drawn";
    EXPECT_GE(ink.left, x);
    EXPECT_LT(ink.right, x + extent.X);
    EXPECT_GE(ink.top, y);
    EXPECT_LT(ink.bottom, y + extent.Y);
    // Side bearings are a few pixels at most: the extent is not padded.
    const int slack = std::max(3, extent.Y / 8);
    EXPECT_LE(ink.left, x + slack);
    EXPECT_GE(ink.right, x + extent.X - 1 - slack);
    EXPECT_EQ(b.Canvas().TextWidth(c.text), extent.X);
  }
}

// With a solid brush, the rectangle's corners at 10,5 and at extent − 1 are aqua. One pixel past
// the right, left or bottom edge is still white.
TEST(Canvas, OpaqueTextFillsExactlyItsExtentWithTheBrush) {
  TBitmap b(200, 80, clWhite);
  TCanvas& c = b.Canvas();
  c.Font.Name = "Times New Roman";
  c.Font.SetSize(28);
  c.Brush = {clAqua, TBrushStyle::bsSolid};
  c.TextOut(10, 5, "ab");
  TPoint e = c.TextExtent("ab");
  EXPECT_EQ(c.Pixel(10, 5), clAqua);
  EXPECT_EQ(c.Pixel(10 + e.X - 1, 5 + e.Y - 1), clAqua);
  EXPECT_EQ(c.Pixel(10 + e.X, 5), clWhite);
  EXPECT_EQ(c.Pixel(9, 5), clWhite);
  EXPECT_EQ(c.Pixel(10, 5 + e.Y), clWhite);
}

// Pixels are points times 96 / 72, rounded to the nearest: 28 gives 37.33 and so 37, 36 gives 48,
// 8 gives 10.67 and so 11, and 10 gives 13.33 and so 13.
TEST(Canvas, FontSizesArePointsAt96Dpi) {
  struct Case {
    int points, pixels;
  };
  for (Case c : {Case{28, 37}, Case{36, 48}, Case{8, 11}, Case{10, 13}}) {
    TFont f;
    f.SetSize(c.points);
    EXPECT_EQ(f.Height, c.pixels) << c.points << " pt";
  }
}

TEST(Canvas, UnknownFamilyFallsBackToAnInstalledFace) {
  TFont f = MakeFont("No Such Family At All", 20, false);
  EXPECT_FALSE(ResolveFontFile(f).empty());
  TCanvas c;
  c.Font = f;
  EXPECT_GT(c.TextWidth("abc"), 0);
}

// The browser draws with the bundled files; they must be the faces the
// desktop draws with, or the two would set words differently.
TEST(Canvas, BundledFontsAreTheFacesTheDesktopPicks) {
  // A bundled entry with an empty family stands for the fallback, so it is looked up under a name
  // no system has installed. The desktop's pick must still be the same file. BundledFace must join
  // the given directory to the file name.
  for (const TBundledFont& font : BundledFonts()) {
    const std::string family = *font.family ? font.family : "No Such Family At All";
    SCOPED_TRACE(family + (font.bold ? " bold" : ""));
    const TFontFace desktop = ResolveFace(family, font.bold, TFontPitch::fpDefault);
    EXPECT_EQ(desktop.file.filename(), font.file);
    EXPECT_EQ(desktop.bold, font.bold);
    const TFontFace bundled = BundledFace(family, font.bold, "/page/fonts");
    EXPECT_EQ(bundled.file, std::filesystem::path("/page/fonts") / font.file);
    EXPECT_EQ(bundled.bold, font.bold);
  }
  // The family name matches regardless of case, and an empty family resolves to the fallback face.
  EXPECT_EQ(BundledFace("comic sans ms", true, "fonts").file, "fonts/ComicNeue-Bold.otf");
  EXPECT_EQ(BundledFace("", false, "fonts").file, "fonts/DejaVuSans.ttf");
}

// Every pixel differs from its neighbours, so any misplaced pixel shows.
void FillPattern(TBitmap& b, int w, int h) {
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.Canvas().SetPixel(x, y, {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 13),
                                 static_cast<std::uint8_t>(x ^ y)});
}

// Three routes are tested: the whole bitmap through Draw, an inner rectangle through CopyRect, and
// a copy at 90,50 where only 10 by 10 of the 30 by 20 fits. Every destination pixel is mapped back
// into the source. Pixels inside the source rectangle must match it, and all others must stay
// aqua.
TEST(Canvas, BlockCopiesArePixelExactAndTouchNothingElse) {
  TBitmap source;
  FillPattern(source, 30, 20);
  struct Case {
    const char* what;
    int destX, destY;
    TRect src;  // empty: the whole bitmap through Draw
  };
  const Case cases[] = {
      {"whole bitmap", 5, 7, {}},
      {"inner rectangle", 40, 3, Rect(4, 2, 20, 15)},
      {"clipped at the right edge", 90, 50, Rect(0, 0, 30, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBitmap dest(100, 60, clAqua);
    // A case with a zero-width rectangle means the whole source bitmap.
    TRect src = c.src.Width() ? c.src : Rect(0, 0, source.Width(), source.Height());
    if (c.src.Width())
      dest.Canvas().CopyRect(Bounds(c.destX, c.destY, src.Width(), src.Height()), source.Canvas(), src);
    else
      dest.Canvas().Draw(c.destX, c.destY, source);
    for (int y = 0; y < dest.Height(); ++y)
      for (int x = 0; x < dest.Width(); ++x) {
        int sx = x - c.destX + src.Left, sy = y - c.destY + src.Top;
        bool inside = src.Contains(sx, sy);
        TColor expected = inside ? source.Canvas().Pixel(sx, sy) : clAqua;
        ASSERT_EQ(dest.Canvas().Pixel(x, y), expected) << "at " << x << "," << y;
      }
  }
}

// On a 7 by 6 canvas, negative corners clip to 0 and edges past 7,6 clip to the canvas. A
// rectangle lying wholly to the right fills nothing, and so do a zero-width one and a reversed
// one. A filled rectangle of 0,0,0,0 makes inside false everywhere.
TEST(Canvas, FillRectFillsTheRectangleClippedToTheCanvasAndNothingElse) {
  struct {
    TRect rect;
    TRect filled;  // empty when nothing is
  } cases[] = {
      {Rect(1, 2, 4, 5), Rect(1, 2, 4, 5)},
      {Rect(-3, -2, 2, 1), Rect(0, 0, 2, 1)},
      {Rect(5, 4, 20, 20), Rect(5, 4, 7, 6)},
      {Rect(-5, -5, 20, 20), Rect(0, 0, 7, 6)},
      {Rect(8, 0, 12, 6), Rect(0, 0, 0, 0)},
      {Rect(3, 3, 3, 5), Rect(0, 0, 0, 0)},
      {Rect(4, 3, 2, 5), Rect(0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    TBitmap b;
    b.SetSize(7, 6);
    b.Canvas().Brush.Color = clWhite;
    b.Canvas().FillRect(Rect(0, 0, 7, 6));
    b.Canvas().Brush.Color = clRed;
    b.Canvas().FillRect(c.rect);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 7; ++x) {
        const bool inside = x >= c.filled.Left && x < c.filled.Right && y >= c.filled.Top && y < c.filled.Bottom;
        EXPECT_EQ(b.Canvas().Pixel(x, y), inside ? clRed : clWhite)
            << c.rect.Left << "," << c.rect.Top << "-" << c.rect.Right << "," << c.rect.Bottom << " at " << x << "," << y;
      }
  }
}

// With the pen left as it is, the line comes out black. Going from row 0 to row 5, it covers rows
// 0 to 4, and the columns on either side stay aqua.
TEST(Canvas, LinesAreOnePixelWideAndLeaveOutTheEndPoint) {
  TBitmap b(10, 10, clAqua);
  b.Canvas().MoveTo(3, 0);
  b.Canvas().LineTo(3, 5);
  for (int y = 0; y < 10; ++y) {
    EXPECT_EQ(b.Canvas().Pixel(3, y), y < 5 ? clBlack : clAqua) << "row " << y;
    EXPECT_EQ(b.Canvas().Pixel(2, y), clAqua);
    EXPECT_EQ(b.Canvas().Pixel(4, y), clAqua);
  }
}

TEST(Bitmap, MissingPictureFileIsNamedInTheError) {
  TBitmap b;
  try {
    b.LoadFromFile("/nonexistent/crane.svg", 10, 10, clAqua);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/crane.svg"), std::string::npos) << e.what();
  }
}

// ---- drawing at a device scale ----

constexpr double kScales[] = {1.5, 1.684, 2.16, 3};

using SurfacePtr = std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)>;

// Owns an XRGB8888 surface, which is freed by SDL_FreeSurface when the pointer goes.
SurfacePtr Surface(int w, int h, TColor fill) {
  SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_XRGB8888), SDL_FreeSurface);
  SDL_FillRect(s.get(), nullptr, SDL_MapRGB(s->format, fill.r, fill.g, fill.b));
  return s;
}

// Pixels that differ between a bitmap's device pixels and a surface.
int DifferingPixels(const TBitmap& b, SDL_Surface* expected) {
  SDL_Surface* got = b.Surface();
  if (got->w != expected->w || got->h != expected->h) return -1;
  int differing = 0;
  for (int y = 0; y < got->h; ++y)
    for (int x = 0; x < got->w; ++x) {
      Uint8 r1, g1, b1, r2, g2, b2;
      SDL_GetRGB(static_cast<const Uint32*>(got->pixels)[y * got->pitch / 4 + x], got->format, &r1, &g1, &b1);
      SDL_GetRGB(static_cast<const Uint32*>(expected->pixels)[y * expected->pitch / 4 + x], expected->format, &r2,
                 &g2, &b2);
      differing += r1 != r2 || g1 != g2 || b1 != b2;
    }
  return differing;
}

// Reads the device surface directly, bypassing the canvas's logical Pixel.
TColor DevicePixelAt(const TBitmap& b, int x, int y) {
  SDL_Surface* s = b.Surface();
  TColor c;
  SDL_GetRGB(static_cast<const Uint32*>(s->pixels)[y * s->pitch / 4 + x], s->format, &c.r, &c.g, &c.b);
  return c;
}

// Text at a scale is the font engine's own drawing at the scaled size, never
// the logical size's glyphs magnified; what the hit tests measure stays put.
TEST(ScaledCanvas, DrawsTextAsTheFontEngineDoesAtTheScaledSize) {
  // The extent is measured once on an unscaled canvas and must be the same at every scale. The
  // expected picture is SDL_ttf's own render of the text at DevicePixel(font.Height, scale),
  // blitted at the device position of 10,7 onto aqua, and no pixel may differ.
  TFont font = MakeFont("Times New Roman", 0, false);
  font.SetSize(28);
  font.Color = {0, 0, 255};
  TCanvas measure;
  measure.Font = font;
  const TPoint logical = measure.TextExtent("bl");
  for (double scale : kScales) {
    SCOPED_TRACE(scale);
    TBitmap b(120, 60, clAqua, scale);
    ASSERT_EQ(b.Width(), 120);
    ASSERT_EQ(b.Surface()->w, DevicePixel(120, scale));
    b.Canvas().Font = font;
    b.Canvas().Brush.Style = TBrushStyle::bsClear;
    b.Canvas().TextOut(10, 7, "bl");
    EXPECT_EQ(b.Canvas().TextExtent("bl"), logical);

    TTF_Font* engine = TTF_OpenFont(ResolveFontFile(font).c_str(), DevicePixel(font.Height, scale));
    ASSERT_NE(engine, nullptr);
    SDL_Surface* glyphs = TTF_RenderUTF8_Blended(engine, "bl", SDL_Color{0, 0, 255, 255});
    SurfacePtr expected = Surface(b.Surface()->w, b.Surface()->h, clAqua);
    SDL_Rect at{DevicePixel(10, scale), DevicePixel(7, scale), glyphs->w, glyphs->h};
    SDL_BlitSurface(glyphs, nullptr, expected.get(), &at);
    SDL_FreeSurface(glyphs);
    TTF_CloseFont(engine);
    EXPECT_EQ(DifferingPixels(b, expected.get()), 0);
  }
}

// The file is written once and loaded at each scale. The bitmap must keep its logical 40 by 20
// while matching SDL_image's rasterisation at the device size, blended onto aqua.
TEST(ScaledCanvas, RasterisesSvgArtworkAtTheDevicePixels) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "tamblo-graphics-test.svg";
  std::ofstream(file) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20" viewBox="0 0 40 20">)"
                      << R"(<circle cx="10" cy="10" r="7" fill="#c00000"/><path d="M22 3 L38 17" stroke="black"/></svg>)";
  for (double scale : kScales) {
    SCOPED_TRACE(scale);
    TBitmap b(0, 0, clAqua, scale);
    b.LoadFromFile(file, 40, 20, clAqua);
    EXPECT_EQ(b.Width(), 40);
    EXPECT_EQ(b.Height(), 20);
    SDL_RWops* rw = SDL_RWFromFile(file.c_str(), "rb");
    SDL_Surface* drawn = IMG_LoadSizedSVG_RW(rw, DevicePixel(40, scale), DevicePixel(20, scale));
    SDL_RWclose(rw);
    ASSERT_NE(drawn, nullptr);
    SurfacePtr expected = Surface(drawn->w, drawn->h, clAqua);
    SDL_SetSurfaceBlendMode(drawn, SDL_BLENDMODE_BLEND);
    SDL_BlitSurface(drawn, nullptr, expected.get(), nullptr);
    SDL_FreeSurface(drawn);
    EXPECT_EQ(DifferingPixels(b, expected.get()), 0);
  }
  std::filesystem::remove(file);
}

// Cells laid side by side in logical pixels, as the floors' girders are,
// meet without a seam or an overlap at any factor.
TEST(ScaledCanvas, NeighbouringCellsMeetWithoutSeams) {
  // Tiles 64 wide at 8, 72, 136 and 200 abut in logical pixels and end at 264. Every device column
  // between the device positions of 8 and 264 must be red, with aqua just outside on both sides.
  for (double scale : kScales) {
    SCOPED_TRACE(scale);
    TBitmap tile(64, 64, clRed, scale);
    TBitmap row(280, 80, clAqua, scale);
    for (int x : {8, 72, 136, 200}) row.Canvas().Draw(x, 8, tile);
    row.Canvas().Brush.Color = clBlack;
    row.Canvas().FillRect(Rect(8, 72, 264, 73));
    const int y = DevicePixel(40, scale);
    for (int x = DevicePixel(8, scale); x < DevicePixel(264, scale); ++x)
      ASSERT_EQ(DevicePixelAt(row, x, y), clRed) << "device column " << x;
    EXPECT_EQ(DevicePixelAt(row, DevicePixel(8, scale) - 1, y), clAqua);
    EXPECT_EQ(DevicePixelAt(row, DevicePixel(264, scale), y), clAqua);
    // The black line is exactly its logical row's device rows, below the tiles.
    for (int dy = DevicePixel(71, scale); dy < DevicePixel(74, scale); ++dy) {
      const bool inLine = dy >= DevicePixel(72, scale) && dy < DevicePixel(73, scale);
      EXPECT_EQ(DevicePixelAt(row, DevicePixel(100, scale), dy), inLine ? clBlack : dy < DevicePixel(72, scale) ? clRed : clAqua)
          << "device row " << dy;
    }
  }
}

// Device pixel x belongs to logical pixel ceil((x + 0.5) / scale) − 1. At 1.5, x = 4 gives ceil(3)
// − 1 = 2, and x = 5 gives ceil(3.67) − 1 = 3. The horizontal line from 1 to 4 covers logical
// columns 1 to 3, since the end point is left out.
TEST(ScaledCanvas, LinesCoverTheirLogicalPixelsDevicePixels) {
  for (double scale : kScales) {
    SCOPED_TRACE(scale);
    TBitmap b(10, 10, clAqua, scale);
    b.Canvas().MoveTo(3, 0);
    b.Canvas().LineTo(3, 5);
    b.Canvas().MoveTo(1, 8);
    b.Canvas().LineTo(4, 8);
    for (int y = 0; y < b.Surface()->h; ++y)
      for (int x = 0; x < b.Surface()->w; ++x) {
        const TPoint p = {static_cast<int>(std::ceil((x + 0.5) / scale)) - 1,
                          static_cast<int>(std::ceil((y + 0.5) / scale)) - 1};
        const bool drawn = (p.X == 3 && p.Y < 5) || (p.Y == 8 && p.X >= 1 && p.X < 4);
        ASSERT_EQ(DevicePixelAt(b, x, y), drawn ? clBlack : clAqua) << x << "," << y;
      }
  }
}

// A picture drawn at another scale than its own goes through a filter: no
// staircase of repeated pixels when it grows, no aliasing when it shrinks,
// flat colour kept flat, and redrawn when the picture changes.
TEST(ScaledCanvas, ResamplesPicturesOfAnotherScaleThroughAFilter) {
  // The red ramp rises by 36 per pixel, up to 252. At scale 3 it spans 24 device pixels. At least
  // 18 of the 23 neighbouring pairs must rise, and none may fall.
  TBitmap ramp(8, 1, clBlack);
  for (int x = 0; x < 8; ++x) ramp.Canvas().SetPixel(x, 0, {static_cast<std::uint8_t>(x * 36), 0, 0});
  TBitmap grown(8, 1, clAqua, 3);
  grown.Canvas().Draw(0, 0, ramp);
  int steps = 0;
  for (int x = 1; x < 24; ++x) steps += DevicePixelAt(grown, x, 0).r > DevicePixelAt(grown, x - 1, 0).r;
  EXPECT_GE(steps, 18) << "a grown ramp rises smoothly rather than in blocks of three";
  for (int x = 1; x < 24; ++x) EXPECT_GE(DevicePixelAt(grown, x, 0).r, DevicePixelAt(grown, x - 1, 0).r);

  // One-pixel stripes at twice the detail, shown at scale 1: grey, not a
  // pick of either colour.
  TBitmap stripes(10, 10, clWhite, 2);
  // The bitmap is 20 by 20 device pixels. Filling every even device column with 0 leaves
  // alternating black and white columns, and each logical pixel must average to about 128 grey.
  for (int x = 0; x < 20; x += 2) {
    SDL_Rect column{x, 0, 1, 20};
    SDL_FillRect(stripes.Surface(), &column, 0);
  }
  TBitmap shrunk(10, 10, clAqua);
  shrunk.Canvas().Draw(0, 0, stripes);
  for (int x = 1; x < 9; ++x) {
    const TColor c = shrunk.Canvas().Pixel(x, 5);
    EXPECT_NEAR(c.r, 128, 12) << x;
    EXPECT_EQ(c.r, c.b);
  }

  // A flat colour resampled to 1.7 must stay exactly that colour at every device pixel. After the
  // source is repainted red, a second copy must show red.
  TBitmap flat(5, 5, {10, 200, 90});
  TBitmap target(5, 5, clAqua, 1.7);
  target.Canvas().StretchCopy(Rect(0, 0, 5, 5), flat, Rect(0, 0, 5, 5), TStretchMode::smColorOnColor);
  for (int y = 0; y < target.Surface()->h; ++y)
    for (int x = 0; x < target.Surface()->w; ++x)
      ASSERT_EQ(DevicePixelAt(target, x, y), (TColor{10, 200, 90})) << x << "," << y;
  // What was resampled before is not shown once the picture has changed.
  flat.Canvas().Brush.Color = clRed;
  flat.Canvas().FillRect(Rect(0, 0, 5, 5));
  target.Canvas().StretchCopy(Rect(0, 0, 5, 5), flat, Rect(0, 0, 5, 5), TStretchMode::smColorOnColor);
  EXPECT_EQ(target.Canvas().Pixel(2, 2), clRed);
}

// The source rectangle is 8 wide, but the picture is only 4, so the left half of the 10-wide
// target gets red. Pixel 7,5, which lies past the picture's edge, must keep aqua.
TEST(ScaledCanvas, AFilteredCopyLeavesWhatLiesPastThePicturesEdge) {
  TBitmap picture(4, 4, clRed);
  TBitmap target(10, 10, clAqua, 2.5);
  // Half the source rectangle lies right of the picture.
  target.Canvas().StretchCopy(Rect(0, 0, 10, 10), picture, Rect(0, 0, 8, 4), TStretchMode::smColorOnColor);
  EXPECT_EQ(target.Canvas().Pixel(2, 5), clRed);
  EXPECT_EQ(target.Canvas().Pixel(7, 5), clAqua);
}

// At 2.5, 30 by 20 becomes 75 by 50 device pixels while the logical size and the colour stay. A
// new size of 10 then gives 25.
TEST(ScaledBitmap, ChangingTheScaleKeepsTheLogicalSizeAndThePicture) {
  TBitmap b(30, 20, {40, 80, 120});
  b.SetScale(2.5);
  EXPECT_EQ(b.Width(), 30);
  EXPECT_EQ(b.Height(), 20);
  EXPECT_EQ(b.Surface()->w, 75);
  EXPECT_EQ(b.Surface()->h, 50);
  EXPECT_EQ(b.Canvas().Pixel(29, 19), (TColor{40, 80, 120}));
  b.SetSize(10, 10, clWhite);
  EXPECT_EQ(b.Surface()->w, 25) << "a new size keeps the scale";
}

}  // namespace
