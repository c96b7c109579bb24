#pragma once
// A mouse button as the window system would report it, queued for the
// application's message loop.

#include <SDL.h>

namespace tamblo::testing {

// `which` is SDL_TOUCH_MOUSEID for the button SDL makes of a touch.
inline void PushButton(unsigned window, Uint32 type, int x, int y, Uint32 which = 0) {
  SDL_Event ev{};
  ev.type = type;
  ev.button.which = which;
  ev.button.windowID = window;
  ev.button.button = SDL_BUTTON_LEFT;
  ev.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  ev.button.x = x;
  ev.button.y = y;
  SDL_PushEvent(&ev);
}

// A press and release at one window point: a click.
inline void PushClick(unsigned window, int x, int y) {
  PushButton(window, SDL_MOUSEBUTTONDOWN, x, y);
  PushButton(window, SDL_MOUSEBUTTONUP, x, y);
}

// A finger on a touch screen, at x, y across the window (0 to 1 each).
inline void PushFinger(unsigned window, Uint32 type, SDL_FingerID finger, float x, float y) {
  SDL_Event ev{};
  ev.type = type;
  ev.tfinger.touchId = 1;
  ev.tfinger.fingerId = finger;
  ev.tfinger.windowID = window;
  ev.tfinger.x = x;
  ev.tfinger.y = y;
  ev.tfinger.pressure = 1;
  SDL_PushEvent(&ev);
}

}  // namespace tamblo::testing
