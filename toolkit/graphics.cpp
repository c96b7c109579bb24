/*
 * Draws into SDL surfaces that all share one 32-bit format. A TBitmap owns a surface, and its
 * TCanvas draws in logical pixels that DevicePixel turns into device pixels at the bitmap's scale.
 * Fonts open through a process-wide cache keyed by face, pixel height and synthetic bold, so a
 * handle at a new scale opens that size once. Copies between canvases of different scales go
 * through a Catmull-Rom resampler. Its output is cached on the source canvas and rebuilt when that
 * canvas's change count, surface, rectangle or target size differs. Pictures load through
 * SDL_image and are flattened onto a background colour; SVGs can be rendered directly at device
 * size.
 */
#include "toolkit/graphics.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "toolkit/font_faces.h"

namespace toolkit {
namespace {

// The alpha byte is ignored. Resample and the fast paths here read and write pixels in this
// layout.
constexpr Uint32 kFormat = SDL_PIXELFORMAT_XRGB8888;

SDL_Surface* NewSurface(int w, int h) {
  // Negative sizes become 0.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, std::max(w, 0), std::max(h, 0), 32, kFormat);
  if (!s) throw std::runtime_error(std::string("cannot create a bitmap: ") + SDL_GetError());
  return s;
}

Uint32 MapColor(SDL_Surface* s, TColor c) { return SDL_MapRGB(s->format, c.r, c.g, c.b); }

SDL_Rect ToSdl(const TRect& r) { return {r.Left, r.Top, r.Width(), r.Height()}; }

// The part of r inside the surface's clip rectangle; empty when none is.
SDL_Rect Clipped(const SDL_Surface* s, const SDL_Rect& r) {
  SDL_Rect out{0, 0, 0, 0};
  if (!SDL_IntersectRect(&r, &s->clip_rect, &out)) out = {0, 0, 0, 0};
  return out;
}

// pitch is bytes per row and may exceed width times 4, so rows are found in bytes.
Uint32* Row(SDL_Surface* s, int y) {
  return reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + static_cast<std::ptrdiff_t>(y) * s->pitch);
}

const Uint32* Row(const SDL_Surface* s, int y) {
  return reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) +
                                         static_cast<std::ptrdiff_t>(y) * s->pitch);
}

// The cache has two levels. A face is resolved per (name, bold, pitch) into a file and index. A
// TTF_Font is opened per (file, height, synthetic bold, index), so names that resolve to the same
// file share an open font.
struct FontCache {
  std::map<std::tuple<std::string, bool, int>, TFontFace> faces;
  std::map<std::tuple<std::string, int, bool, int>, TTF_Font*> fonts;

  const TFontFace& Face(const TFont& f) {
    auto key = std::make_tuple(f.Name, f.Bold, static_cast<int>(f.Pitch));
    auto it = faces.find(key);
    if (it == faces.end()) it = faces.emplace(key, ResolveFace(f.Name, f.Bold, f.Pitch)).first;
    return it->second;
  }

  TTF_Font* Open(const TFont& f, int pixels) {
    const TFontFace& face = Face(f);
    // A height below 1 is opened at 1.
    const int height = std::max(1, pixels);
    // Bold is made by the renderer only when the font asks for bold and the resolved face is not
    // bold already. That flag is part of the key.
    auto key = std::make_tuple(face.file.string(), height, f.Bold && !face.bold, face.index);
    auto it = fonts.find(key);
    if (it != fonts.end()) return it->second;
    // The text renderer is started on first use.
    if (!TTF_WasInit() && TTF_Init() != 0)
      throw std::runtime_error(std::string("cannot start the text renderer: ") + TTF_GetError());
    TTF_Font* font = TTF_OpenFontIndex(face.file.c_str(), height, face.index);
    if (!font)
      throw std::runtime_error("cannot open font " + face.file.string() + ": " + TTF_GetError());
    if (std::get<2>(key)) TTF_SetFontStyle(font, TTF_STYLE_BOLD);
    fonts.emplace(key, font);
    return font;
  }

  void Clear() {
    // Open fonts are closed, but resolved faces stay. Handles given out before this are closed
    // too.
    for (auto& [key, font] : fonts) TTF_CloseFont(font);
    fonts.clear();
  }
};

// Never destroyed, for the same reason as the cursor table.
FontCache& Cache() {
  static auto* cache = new FontCache;
  return *cache;
}

// ---- resampling ----

// Catmull-Rom: sharp without the ringing of wider windowed sincs, so a
// picture's outlines stay clean at any factor.
float Cubic(float x) {
  // The kernel is 1 at 0, 0 at 1 and from 2 on, with small negative lobes between. Example:
  // Cubic(0.5) = (0.75 - 2.5) * 0.25 + 1 = 0.5625, and Cubic(1.5) = -0.0625.
  x = std::fabs(x);
  if (x < 1) return (1.5f * x - 2.5f) * x * x + 1;
  if (x < 2) return ((-0.5f * x + 2.5f) * x - 4) * x + 2;
  return 0;
}

struct TTaps {
  int first = 0;  // source index of weights[0]
  std::vector<float> weights;
};

// The source pixels each of `out` target pixels takes along one axis, for
// the span [start, start + length) of a source `limit` pixels long. When
// shrinking, the filter widens with the step so every source pixel counts.
// Target pixels whose centres fall outside the source are outside
// [valid.first, valid.second).
std::vector<TTaps> AxisTaps(int start, int length, int limit, int out, std::pair<int, int>& valid) {
  std::vector<TTaps> taps(static_cast<std::size_t>(out));
  // step is source pixels per target pixel, and widen stretches the kernel only when shrinking.
  // Example: 400 into 100 gives step 4 and a reach of 8 source pixels either side; 100 into 400
  // keeps the plain reach of 2.
  const double step = static_cast<double>(length) / out;
  const double widen = std::max(1.0, step);
  const int lo = std::max(start, 0), hi = std::min(start + length, limit) - 1;
  // valid starts inverted, (out, 0), so it stays empty if no centre falls inside the source.
  valid = {out, 0};
  // The span lies wholly outside the source.
  if (lo > hi) return taps;
  for (int o = 0; o < out; ++o) {
    // Target pixel o's centre, in source coordinates.
    const double centre = start + (o + 0.5) * step;
    if (centre < lo || centre >= hi + 1) continue;
    valid.first = std::min(valid.first, o);
    valid.second = std::max(valid.second, o + 1);
    // The reach may pass the source's edges. The weights array covers only the clamped range, and
    // outside taps fold onto the edge pixel.
    const int first = static_cast<int>(std::floor(centre - 0.5 - 2 * widen));
    const int last = static_cast<int>(std::ceil(centre - 0.5 + 2 * widen));
    TTaps& t = taps[static_cast<std::size_t>(o)];
    t.first = std::clamp(first, lo, hi);
    t.weights.assign(static_cast<std::size_t>(std::clamp(last, lo, hi) - t.first + 1), 0.0f);
    float total = 0;
    for (int i = first; i <= last; ++i) {
      const float w = Cubic(static_cast<float>((i + 0.5 - centre) / widen));
      // Past the source's edge the edge pixel stands in.
      t.weights[static_cast<std::size_t>(std::clamp(i, lo, hi) - t.first)] += w;
      total += w;
    }
    // Weights are normalised to sum to 1, so a flat colour stays flat. A zero total leaves them as
    // they are.
    if (total != 0)
      for (float& w : t.weights) w /= total;
  }
  return taps;
}

// Rounds to nearest and clamps, since the negative lobes can push a value below 0 or above 255.
std::uint32_t Channel(float v) { return static_cast<std::uint32_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// A w x h picture of `from`'s rectangle through the filter, in the bitmaps'
// own format; `valid` is where it shows source pixels.
SDL_Surface* Resample(const SDL_Surface* from, const SDL_Rect& rect, int w, int h, SDL_Rect& valid) {
  // The filter is separable. A horizontal pass over only the source rows the vertical taps need
  // fills a float buffer, then a vertical pass writes the output. Pixels outside valid are left as
  // NewSurface made them.
  std::pair<int, int> vx, vy;
  const std::vector<TTaps> across = AxisTaps(rect.x, rect.w, from->w, w, vx);
  const std::vector<TTaps> down = AxisTaps(rect.y, rect.h, from->h, h, vy);
  SDL_Surface* out = NewSurface(w, h);
  valid = {vx.first, vy.first, std::max(0, vx.second - vx.first), std::max(0, vy.second - vy.first)};
  if (valid.w == 0 || valid.h == 0) return out;
  // Rows of the source the vertical pass reads, widened first.
  int rowFirst = from->h, rowLast = -1;
  for (int y = vy.first; y < vy.second; ++y) {
    const TTaps& t = down[static_cast<std::size_t>(y)];
    rowFirst = std::min(rowFirst, t.first);
    rowLast = std::max(rowLast, t.first + static_cast<int>(t.weights.size()) - 1);
  }
  // Three floats, for red, green and blue, per valid output column.
  const std::size_t stride = static_cast<std::size_t>(valid.w) * 3;
  std::vector<float> wide(stride * static_cast<std::size_t>(rowLast - rowFirst + 1));
  for (int sy = rowFirst; sy <= rowLast; ++sy) {
    const Uint32* src = Row(from, sy);
    float* to = &wide[stride * static_cast<std::size_t>(sy - rowFirst)];
    for (int x = vx.first; x < vx.second; ++x, to += 3) {
      const TTaps& t = across[static_cast<std::size_t>(x)];
      float r = 0, g = 0, b = 0;
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        // Channels are read by shifting the XRGB layout, which holds for sources in this file's
        // format.
        const Uint32 p = src[t.first + static_cast<int>(k)];
        r += t.weights[k] * static_cast<float>((p >> 16) & 0xff);
        g += t.weights[k] * static_cast<float>((p >> 8) & 0xff);
        b += t.weights[k] * static_cast<float>(p & 0xff);
      }
      to[0] = r, to[1] = g, to[2] = b;
    }
  }
  for (int y = vy.first; y < vy.second; ++y) {
    const TTaps& t = down[static_cast<std::size_t>(y)];
    Uint32* row = Row(out, y);
    for (int x = 0; x < valid.w; ++x) {
      float r = 0, g = 0, b = 0;
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float* p = &wide[stride * static_cast<std::size_t>(t.first + static_cast<int>(k) - rowFirst) +
                               static_cast<std::size_t>(x) * 3];
        r += t.weights[k] * p[0];
        g += t.weights[k] * p[1];
        b += t.weights[k] * p[2];
      }
      // The unused top byte is written as 0.
      row[vx.first + x] = Channel(r) << 16 | Channel(g) << 8 | Channel(b);
    }
  }
  return out;
}

}  // namespace

int DevicePixel(int v, double scale) {
  // Scale 1 is exact. Other scales round half up. Example: 7 at 1.5 gives floor(11.0) = 11, and 5
  // at 1.5 gives floor(8.0) = 8.
  if (scale == 1) return v;
  return static_cast<int>(std::floor(v * scale + 0.5));
}

// The font at its logical height, which is what measuring uses.
TTF_Font* TFont::Handle() const { return Cache().Open(*this, Height); }

// The font at its height in device pixels, which is what drawing at a scale uses.
TTF_Font* TFont::Handle(double scale) const { return Cache().Open(*this, DevicePixel(Height, scale)); }

std::filesystem::path ResolveFontFile(const TFont& font) { return Cache().Face(font).file; }

void ClearFontCache() { Cache().Clear(); }

// ---- TCanvas ----

struct TCanvas::TResampled {
  // A resampled copy of part of a canvas. It is reused only while the change count, the surface,
  // the source rectangle and the target size all match.
  unsigned changes = 0;
  const SDL_Surface* source = nullptr;
  SDL_Rect from{0, 0, 0, 0};
  SDL_Surface* pixels = nullptr;
  SDL_Rect valid{0, 0, 0, 0};
  ~TResampled() { SDL_FreeSurface(pixels); }
};

void TCanvas::SetSurface(SDL_Surface* s, double scale) {
  surface_ = s;
  scale_ = scale;
  // A new surface counts as a change, and any cached resample is dropped.
  ++changes_;
  resampled_.reset();
}

TRect TCanvas::DeviceRect(const TRect& r) const {
  // Each edge is rounded on its own, so rectangles that touch still touch. Example: at 1.5,
  // logical 1..2 becomes 2..3 and 2..3 becomes 3..5.
  return {DevicePixel(r.Left, scale_), DevicePixel(r.Top, scale_), DevicePixel(r.Right, scale_),
          DevicePixel(r.Bottom, scale_)};
}

void TCanvas::FillRect(const TRect& r) {
  if (!surface_ || r.Width() <= 0 || r.Height() <= 0) return;
  // The area is in device pixels, cut to the clip rectangle.
  const SDL_Rect area = Clipped(surface_, ToSdl(DeviceRect(r)));
  if (area.w <= 0 || area.h <= 0) return;
  const Uint32 pixel = MapColor(surface_, Brush.Color);
  // Surfaces that need locking or use other than 4 bytes per pixel go through SDL_FillRect; the
  // others are filled row by row.
  if (surface_->format->BytesPerPixel != 4 || SDL_MUSTLOCK(surface_)) {
    SDL_FillRect(surface_, &area, pixel);
  } else {
    // A loop the compiler widens; SDL's own fill stores a pixel at a time in
    // a browser, where the whole window is filled at every repaint.
    for (int y = area.y; y < area.y + area.h; ++y) {
      Uint32* row = Row(surface_, y);
      std::fill(row + area.x, row + area.x + area.w, pixel);
    }
  }
  Changed();
}

void TCanvas::FrameRect(const TRect& r) {
  if (!surface_ || r.Width() <= 0 || r.Height() <= 0) return;
  const Uint32 pixel = MapColor(surface_, Brush.Color);
  // The frame is four edges one logical pixel thick, each scaled, so at scale 2 the frame is 2
  // device pixels wide.
  const TRect edges[] = {Rect(r.Left, r.Top, r.Right, r.Top + 1), Rect(r.Left, r.Bottom - 1, r.Right, r.Bottom),
                         Rect(r.Left, r.Top, r.Left + 1, r.Bottom), Rect(r.Right - 1, r.Top, r.Right, r.Bottom)};
  for (const TRect& e : edges) {
    const SDL_Rect d = ToSdl(DeviceRect(e));
    // SDL_FillRect cuts to the surface's clip rectangle.
    SDL_FillRect(surface_, &d, pixel);
  }
  Changed();
}

int TCanvas::TextWidth(const std::string& text) const { return TextExtent(text).X; }

int TCanvas::TextHeight(const std::string& text) const { return TextExtent(text).Y; }

// Always in logical pixels, with the font at its own size: what the pointer
// tests and layouts measure must not depend on the screen.
TPoint TCanvas::TextExtent(const std::string& text) const {
  TTF_Font* font = Font.Handle();
  int w = 0;
  // Empty text measures 0 wide but keeps the font's full height.
  if (!text.empty()) TTF_SizeUTF8(font, text.c_str(), &w, nullptr);
  return {w, TTF_FontHeight(font)};
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
  if (!surface_) return;
  const TPoint extent = TextExtent(text);
  // The box is the logical extent mapped to device pixels.
  const TRect box = DeviceRect(Bounds(x, y, extent.X, extent.Y));
  // A solid brush fills the box behind the text, and SDL_FillRect clips it.
  if (Brush.Style == TBrushStyle::bsSolid) {
    SDL_Rect back = ToSdl(box);
    SDL_FillRect(surface_, &back, MapColor(surface_, Brush.Color));
  }
  if (!text.empty()) {
    SDL_Color fg{Font.Color.r, Font.Color.g, Font.Color.b, 255};
    // The glyphs are rendered with the font at device size.
    SDL_Surface* glyphs = TTF_RenderUTF8_Blended(Font.Handle(scale_), text.c_str(), fg);
    if (!glyphs) throw std::runtime_error(std::string("cannot draw text: ") + TTF_GetError());
    // Glyph edges blend over what is beneath them.
    SDL_SetSurfaceBlendMode(glyphs, SDL_BLENDMODE_BLEND);
    // At scale 1 the glyphs are clipped to the measured extent so drawing and
    // measuring never disagree. At another scale the font's own size sets
    // its advances, a pixel or two from the extent magnified: the glyphs are
    // drawn whole rather than lose an edge.
    SDL_Rect src{0, 0, glyphs->w, glyphs->h};
    if (scale_ == 1) src = {0, 0, std::min(glyphs->w, extent.X), std::min(glyphs->h, extent.Y)};
    SDL_Rect dst{box.Left, box.Top, src.w, src.h};
    SDL_BlitSurface(glyphs, &src, surface_, &dst);
    SDL_FreeSurface(glyphs);
  }
  Changed();
}

void TCanvas::LineTo(int x, int y) {
  if (surface_) {
    const Uint32 pixel = MapColor(surface_, Pen.Color);
    const SDL_Rect& clip = surface_->clip_rect;
    int x0 = penPos_.X, y0 = penPos_.Y;
    // The end point (x, y) is never drawn: axis-aligned lines exclude it, and the loop stops on
    // reaching it. Example at scale 2: (5,2) to (5,9) fills logical rows 2 to 8.
    if (scale_ != 1 && (x0 == x || y0 == y) && !(x0 == x && y0 == y)) {
      // Straight across or down: one rectangle of device pixels.
      const TRect line = x0 == x ? Rect(x, std::min(y0, y + 1), x + 1, std::max(y0 + 1, y))
                                 : Rect(std::min(x0, x + 1), y, std::max(x0 + 1, x), y + 1);
      const SDL_Rect d = ToSdl(DeviceRect(line));
      SDL_FillRect(surface_, &d, pixel);
    } else {
      // This is Bresenham's algorithm, with dy kept negative so that err = dx + dy steers both
      // axes.
      int dx = std::abs(x - x0), dy = -std::abs(y - y0);
      int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
      int err = dx + dy;
      while (!(x0 == x && y0 == y)) {
        if (scale_ != 1) {
          // At other scales, each point becomes one logical pixel's rectangle of device pixels.
          const SDL_Rect d = ToSdl(DeviceRect(Bounds(x0, y0, 1, 1)));
          SDL_FillRect(surface_, &d, pixel);
        } else if (x0 >= clip.x && y0 >= clip.y && x0 < clip.x + clip.w && y0 < clip.y + clip.h) {
          Row(surface_, y0)[x0] = pixel;
        }
        int e2 = 2 * err;
        if (e2 >= dy) { err += dy; x0 += sx; }
        if (e2 <= dx) { err += dx; y0 += sy; }
      }
    }
    Changed();
  }
  // The pen moves even when there is no surface.
  penPos_ = {x, y};
}

void TCanvas::CopyDevice(const SDL_Rect& to, const TCanvas& source, const SDL_Rect& from, bool filtered) {
  SDL_Surface* in = source.surface_;
  if (to.w <= 0 || to.h <= 0 || from.w <= 0 || from.h <= 0) return;
  SDL_Rect src = from, dst = to;
  // Equal sizes give a plain blit.
  if (to.w == from.w && to.h == from.h) {
    SDL_BlitSurface(in, &src, surface_, &dst);
    return;
  }
  const bool ours = in->format->format == kFormat && surface_->format->format == kFormat;
  // Unfiltered copies, or copies between other formats, use SDL's nearest-pixel scaling.
  if (!filtered || !ours) {
    // Only rounding parts the sizes, by a pixel: repeat or drop one.
    SDL_BlitScaled(in, &src, surface_, &dst);
    return;
  }
  // The cache lives on the source canvas, so a picture drawn at the same size each paint is
  // resampled only once until it changes.
  std::shared_ptr<TResampled>& cached = source.resampled_;
  if (!cached || cached->changes != source.changes_ || cached->source != in || !SDL_RectEquals(&cached->from, &from) ||
      cached->pixels->w != to.w || cached->pixels->h != to.h) {
    auto made = std::make_shared<TResampled>();
    made->changes = source.changes_;
    made->source = in;
    made->from = from;
    made->pixels = Resample(in, from, to.w, to.h, made->valid);
    cached = std::move(made);
  }
  // Only the part that shows source pixels is blitted, at its offset within to.
  if (cached->valid.w <= 0 || cached->valid.h <= 0) return;
  src = cached->valid;
  dst = {to.x + src.x, to.y + src.y, src.w, src.h};
  SDL_BlitSurface(cached->pixels, &src, surface_, &dst);
}

void TCanvas::Draw(int x, int y, const TBitmap& source) {
  if (!surface_ || source.Empty()) return;
  const SDL_Surface* in = source.Surface();
  // The copy is filtered only when the bitmap's scale differs from this canvas's scale.
  CopyDevice(ToSdl(DeviceRect(Bounds(x, y, source.Width(), source.Height()))), source.Canvas(),
             {0, 0, in->w, in->h}, source.Scale() != scale_);
  Changed();
}

void TCanvas::CopyRect(const TRect& dest, const TCanvas& source, const TRect& sourceRect) {
  if (!surface_ || !source.surface_) return;
  // Both rectangles are logical, each mapped to device pixels by its own canvas.
  CopyDevice(ToSdl(DeviceRect(dest)), source, ToSdl(source.DeviceRect(sourceRect)), source.scale_ != scale_);
  Changed();
}

void TCanvas::StretchCopy(const TRect& dest, const TBitmap& source, const TRect& sourceRect,
                          TStretchMode mode) {
  SDL_Surface* from = source.Surface();
  if (!surface_ || !from || dest.Width() <= 0 || dest.Height() <= 0 || sourceRect.Width() <= 0 ||
      sourceRect.Height() <= 0)
    return;
  // Only 4-byte pixels are merged; other formats leave the target unchanged.
  if (from->format->BytesPerPixel != 4 || surface_->format->BytesPerPixel != 4) return;
  const TRect target = DeviceRect(dest), picked = source.Canvas().DeviceRect(sourceRect);
  const int dw = target.Width(), dh = target.Height();
  const int sw = picked.Width(), sh = picked.Height();
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  // If the device sizes match, this is a plain copy.
  if (dw == sw && dh == sh) {
    CopyDevice(ToSdl(target), source.Canvas(), ToSdl(picked), false);
    Changed();
    return;
  }
  // Colour-on-colour at any scale other than 1 uses the filtered resample instead of picking
  // pixels.
  if (mode == TStretchMode::smColorOnColor && (scale_ != 1 || source.Scale() != 1)) {
    CopyDevice(ToSdl(target), source.Canvas(), ToSdl(picked), true);
    Changed();
    return;
  }
  const bool sameFormat = from->format->format == surface_->format->format;
  const SDL_Rect& clip = surface_->clip_rect;
  // The source span [first, last) that target offset i of n covers; at least
  // one pixel, so enlarging repeats pixels.
  auto span = [](int i, int n, int start, int length) {
    // Example: 2 source pixels into 5 targets gives [0,1) three times, then [1,2) twice.
    const int first = start + static_cast<int>(std::int64_t{i} * length / n);
    int last = start + static_cast<int>(std::int64_t{i + 1} * length / n);
    if (last <= first) last = first + 1;
    return std::pair{first, last};
  };
  for (int j = 0; j < dh; ++j) {
    const int ty = target.Top + j;
    if (ty < clip.y || ty >= clip.y + clip.h) continue;
    auto [y0, y1] = span(j, dh, picked.Top, sh);
    // Colour-on-colour takes the block's first pixel only.
    if (mode == TStretchMode::smColorOnColor) y1 = y0 + 1;
    y0 = std::max(y0, 0);
    y1 = std::min(y1, from->h);
    if (y0 >= y1) continue;
    Uint32* row = Row(surface_, ty);
    for (int i = 0; i < dw; ++i) {
      const int tx = target.Left + i;
      if (tx < clip.x || tx >= clip.x + clip.w) continue;
      auto [x0, x1] = span(i, dw, picked.Left, sw);
      if (mode == TStretchMode::smColorOnColor) x1 = x0 + 1;
      x0 = std::max(x0, 0);
      x1 = std::min(x1, from->w);
      if (x0 >= x1) continue;
      // AND starts from all ones so dark pixels win; OR starts from 0 so light ones win.
      Uint32 merged = mode == TStretchMode::smBlackOnWhite ? 0xFFFFFFFFu : 0u;
      for (int y = y0; y < y1; ++y) {
        const Uint32* src = Row(from, y);
        for (int x = x0; x < x1; ++x) {
          if (mode == TStretchMode::smBlackOnWhite)
            merged &= src[x];
          else
            merged |= src[x];
        }
      }
      // Merging uses the source's raw pixels, then converts them when the two formats differ.
      if (!sameFormat) {
        Uint8 r, g, b;
        SDL_GetRGB(merged, from->format, &r, &g, &b);
        merged = SDL_MapRGB(surface_->format, r, g, b);
      }
      row[tx] = merged;
    }
  }
  Changed();
}

TColor TCanvas::Pixel(int x, int y) const {
  const int dx = DevicePixel(x, scale_), dy = DevicePixel(y, scale_);
  // With no surface, or outside it, the result is black.
  if (!surface_ || dx < 0 || dy < 0 || dx >= surface_->w || dy >= surface_->h) return clBlack;
  TColor c;
  SDL_GetRGB(Row(surface_, dy)[dx], surface_->format, &c.r, &c.g, &c.b);
  return c;
}

void TCanvas::SetPixel(int x, int y, TColor c) {
  if (!surface_) return;
  const SDL_Rect d = Clipped(surface_, ToSdl(DeviceRect(Bounds(x, y, 1, 1))));
  if (d.w <= 0 || d.h <= 0) return;
  SDL_FillRect(surface_, &d, MapColor(surface_, c));
  Changed();
}

// ---- TBitmap ----

TBitmap::TBitmap() { Adopt(NewSurface(0, 0), 0, 0, 1); }

TBitmap::TBitmap(int width, int height, TColor fill, double scale) { SetSize(width, height, fill, scale); }

TBitmap::~TBitmap() { SDL_FreeSurface(surface_); }

// Takes ownership of s and frees the previous surface. width_ and height_ are logical; the surface
// is that size times scale.
void TBitmap::Adopt(SDL_Surface* s, int width, int height, double scale) {
  SDL_FreeSurface(surface_);
  surface_ = s;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  // Plain copies: a bitmap never blends into what it is drawn on.
  SDL_SetSurfaceBlendMode(surface_, SDL_BLENDMODE_NONE);
  canvas_.SetSurface(surface_, scale);
}

// The bitmap keeps its current scale.
void TBitmap::SetSize(int width, int height, TColor fill) { SetSize(width, height, fill, Scale()); }

void TBitmap::SetSize(int width, int height, TColor fill, double scale) {
  SDL_Surface* s = NewSurface(DevicePixel(width, scale), DevicePixel(height, scale));
  SDL_FillRect(s, nullptr, MapColor(s, fill));
  Adopt(s, width, height, scale);
}

void TBitmap::SetScale(double scale) {
  if (scale == Scale()) return;
  // The current pixels are resampled to the new device size. If either side is empty, the new
  // surface starts blank instead.
  const int w = DevicePixel(width_, scale), h = DevicePixel(height_, scale);
  SDL_Surface* s = nullptr;
  if (surface_->w > 0 && surface_->h > 0 && w > 0 && h > 0) {
    SDL_Rect valid;
    s = Resample(surface_, {0, 0, surface_->w, surface_->h}, w, h, valid);
  } else {
    s = NewSurface(w, h);
  }
  Adopt(s, width_, height_, scale);
}

void TBitmap::Assign(const TBitmap& source) {
  if (&source == this) return;
  // The copy takes the source's pixels and its scale.
  SDL_Surface* copy = NewSurface(source.surface_->w, source.surface_->h);
  if (!source.Empty()) SDL_BlitSurface(source.surface_, nullptr, copy, nullptr);
  Adopt(copy, source.width_, source.height_, source.Scale());
}

void TBitmap::LoadFromFile(const std::filesystem::path& path, int width, int height,
                           TColor background) {
  SDL_RWops* rw = SDL_RWFromFile(path.c_str(), "rb");
  if (!rw) throw std::runtime_error("cannot open picture file \"" + path.string() + "\"");
  SDL_Surface* loaded = nullptr;
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
  // Only an SVG with both sizes given is rendered at the bitmap's scale; a 100x50 SVG at scale 2
  // becomes 200x100 pixels. Other files load at their own size with scale 1, and width and height
  // are ignored.
  const bool sized = ext == ".svg" && width > 0 && height > 0;
  const double scale = sized ? Scale() : 1;
  if (ext == ".svg")
    loaded = IMG_LoadSizedSVG_RW(rw, sized ? DevicePixel(width, scale) : 0, sized ? DevicePixel(height, scale) : 0);
  else
    loaded = IMG_Load_RW(rw, 0);
  // Neither loader closes rw, so it is closed here on both paths.
  SDL_RWclose(rw);
  if (!loaded)
    throw std::runtime_error("cannot read picture file \"" + path.string() + "\": " +
                             IMG_GetError());
  // The picture is blended over a surface filled with the background, since these bitmaps keep no
  // alpha.
  SDL_Surface* target = NewSurface(loaded->w, loaded->h);
  SDL_FillRect(target, nullptr, MapColor(target, background));
  SDL_SetSurfaceBlendMode(loaded, SDL_BLENDMODE_BLEND);
  SDL_BlitSurface(loaded, nullptr, target, nullptr);
  SDL_FreeSurface(loaded);
  if (sized)
    Adopt(target, width, height, scale);
  else
    Adopt(target, target->w, target->h, 1);
}

void TBitmap::SaveToPng(const std::filesystem::path& path) const {
  // This saves the surface's device pixels, not the logical size.
  if (IMG_SavePNG(surface_, path.c_str()) != 0)
    throw std::runtime_error("cannot save \"" + path.string() + "\": " + IMG_GetError());
}

}  // namespace toolkit
