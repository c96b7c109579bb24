#pragma once
// How a form's client area reaches a window of another size: drawn at the
// largest factor its shape allows in the window (any factor, not only whole
// numbers), centred, with margins in the form's colour; and the way back,
// from a pointer position in the window to the logical point under it.

#include "toolkit/graphics.h"

struct SDL_Surface;
struct SDL_Rect;

namespace toolkit {

// The smallest factor a window is drawn at, however small it is: below it
// nothing could be made out anyway.
inline constexpr double kSmallestScale = 0.25;

// The largest factor at which width x height fits into area, not below
// kSmallestScale; 1 when there is nothing to fit or no area is known.
double FitScale(int width, int height, int areaWidth, int areaHeight);

struct TPresentation {
  double scale = 1;  // device pixels per logical pixel
  TPoint origin;     // where the drawn client area's top-left lies in the window

  // The presentation of a width x height client area in a window of that
  // many device pixels: the largest factor, centred. A window smaller than
  // the client area at kSmallestScale shows its top-left.
  static TPresentation Fit(int width, int height, int windowWidth, int windowHeight);

  // The logical point whose device pixels hold window point x, y: the inverse
  // of DevicePixel, so a pointer lands on the pixel drawn under it. A point
  // in a margin maps outside the client area, never onto its edge.
  TPoint ToClient(int x, int y) const;
};

// Copies `picture` (the client area, already drawn at how.scale) into
// `window` with its top-left at how.origin and fills what it leaves with
// `margin`. Parts falling outside the window are clipped. Given `part` (in
// the picture's pixels), copies only that and leaves the margins alone.
void Present(SDL_Surface* picture, SDL_Surface* window, const TPresentation& how, TColor margin,
             const SDL_Rect* part = nullptr);

}  // namespace toolkit
