/*
 * Scales and centres a logical client area in a window, maps window points back to logical ones,
 * and copies the already scaled picture into the window surface. Fit takes its factor from
 * FitScale and its origin from the space left over, and ToClient undoes both. Present fills the
 * margin strips, then copies through SDL's blit or, when only red and blue trade places between
 * 32-bit layouts, through its own row loop.
 */
#include "toolkit/presentation.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace toolkit {
namespace {

// How a back-buffer pixel becomes a window pixel where that only moves bytes.
enum class TPixelMove { None, Copy, SwapRedBlue };

// Copy when both 32-bit formats with green in the second byte are identical, SwapRedBlue when
// their red and blue masks are exchanged, None otherwise.
TPixelMove PixelMove(const SDL_PixelFormat& from, const SDL_PixelFormat& to) {
  if (from.BytesPerPixel != 4 || to.BytesPerPixel != 4 || from.Gmask != 0x0000ff00u || to.Gmask != from.Gmask)
    return TPixelMove::None;
  if (from.format == to.format) return TPixelMove::Copy;
  // A browser's canvas keeps red and blue the other way round.
  if ((from.Rmask | from.Bmask) == 0x00ff00ffu && from.Rmask == to.Bmask && from.Bmask == to.Rmask)
    return TPixelMove::SwapRedBlue;
  return TPixelMove::None;
}

// Keeps green, exchanges the low and third bytes and drops the top byte: 0x00112233 becomes
// 0x00332211.
Uint32 SwapRedBlue(Uint32 p) { return (p & 0x0000ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16); }

}  // namespace

double FitScale(int width, int height, int areaWidth, int areaHeight) {
  if (width <= 0 || height <= 0 || areaWidth <= 0 || areaHeight <= 0) return 1;
  // The smaller ratio lets both sides fit: 320x200 in 1280x720 gives min(4, 3.6) = 3.6.
  return std::max(kSmallestScale, std::min(static_cast<double>(areaWidth) / width,
                                           static_cast<double>(areaHeight) / height));
}

TPresentation TPresentation::Fit(int width, int height, int windowWidth, int windowHeight) {
  TPresentation p;
  p.scale = FitScale(width, height, windowWidth, windowHeight);
  // Half the leftover space, clamped at 0 so a too-small window keeps the picture's top-left at
  // its own.
  p.origin = {std::max(0, (windowWidth - DevicePixel(width, p.scale)) / 2),
              std::max(0, (windowHeight - DevicePixel(height, p.scale)) / 2)};
  return p;
}

TPoint TPresentation::ToClient(int x, int y) const {
  // Logical pixel v covers device pixels [DevicePixel(v), DevicePixel(v + 1)).
  auto back = [this](int d) {
    if (scale == 1) return d;
    // At scale 2, device 0 and 1 give logical 0, device 2 gives 1, and device -1, in a margin,
    // gives ceil(-0.25) - 1 = -1.
    return static_cast<int>(std::ceil((d + 0.5) / scale)) - 1;
  };
  return {back(x - origin.X), back(y - origin.Y)};
}

void Present(SDL_Surface* picture, SDL_Surface* window, const TPresentation& how, TColor margin,
             const SDL_Rect* part) {
  SDL_Rect from{0, 0, picture->w, picture->h};
  if (part && !SDL_IntersectRect(part, &from, &from)) return;
  const SDL_Rect placed{how.origin.X, how.origin.Y, picture->w, picture->h};
  if (!part) {
    const Uint32 fill = SDL_MapRGB(window->format, margin.r, margin.g, margin.b);
    // Full-width top and bottom strips, and side strips only as tall as the picture, so no corner
    // is filled twice.
    const SDL_Rect margins[] = {
        {0, 0, window->w, placed.y},
        {0, placed.y + placed.h, window->w, window->h - placed.y - placed.h},
        {0, placed.y, placed.x, placed.h},
        {placed.x + placed.w, placed.y, window->w - placed.x - placed.w, placed.h},
    };
    for (const SDL_Rect& m : margins)
      if (m.w > 0 && m.h > 0) SDL_FillRect(window, &m, fill);
  }

  const TPixelMove move = PixelMove(*picture->format, *window->format);
  if (move != TPixelMove::SwapRedBlue) {
    // SDL's blit copies rows when the layouts agree and converts otherwise.
    SDL_Rect source = from, target{placed.x + from.x, placed.y + from.y, from.w, from.h};
    SDL_BlitSurface(picture, &source, window, &target);
    return;
  }
  // SDL's general converting blit is slow, which a browser's every frame
  // would feel.
  const int left = placed.x + from.x;
  const int width = std::min(from.w, window->w - left);
  if (width <= 0 || left < 0) return;
  // ORing the alpha mask makes each written pixel opaque; a window without alpha has a mask of 0.
  const Uint32 opaque = window->format->Amask;
  if (SDL_MUSTLOCK(window)) SDL_LockSurface(window);
  for (int row = from.y; row < from.y + from.h && placed.y + row < window->h; ++row) {
    const auto* source = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(picture->pixels) +
                                                         static_cast<std::ptrdiff_t>(row) * picture->pitch) +
                         from.x;
    auto* to = reinterpret_cast<Uint32*>(static_cast<Uint8*>(window->pixels) +
                                         static_cast<std::ptrdiff_t>(placed.y + row) * window->pitch) +
               left;
    for (int x = 0; x < width; ++x) to[x] = SwapRedBlue(source[x]) | opaque;
  }
  if (SDL_MUSTLOCK(window)) SDL_UnlockSurface(window);
}

}  // namespace toolkit
