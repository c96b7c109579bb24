/*
 * Runs a top-level window over SDL. Controls are painted in stacking order into a back buffer, and
 * PaintNow copies that buffer into the window surface, scaled and placed by a TPresentation. The
 * window itself is made by EnsureWindow on the first Show, so the size, caption and full screen
 * can be set beforehand and take effect then. Invalidate and InvalidateRect only mark what needs
 * painting; the painting happens in PaintNow, reached from Show and Update. Pointer and key input
 * arrive in client coordinates and go to the topmost control under the pointer, while a captured
 * control keeps the release; every handler runs inside the application's Guard.
 */
#include "toolkit/form.h"

#include <SDL.h>

#include <cmath>
#include <stdexcept>

#include "toolkit/application.h"
#include "toolkit/platform.h"

namespace toolkit {
namespace {

// Room left round a window for the frame a window manager adds (title bar,
// borders), which is not known before the window is shown.
constexpr int kFrameWidth = 16, kFrameHeight = 48;

}  // namespace

TForm::TForm(Application& app, std::string name) : TComponent(std::move(name)), app_(app) {}

TForm::~TForm() {
  // The form leaves the application's list before any of its own members are torn down.
  app_.RemoveForm(*this);
  // These point into controls_, which is cleared next. Nulling them first means no pointer refers
  // to a destroyed control while the controls go.
  active_ = hot_ = captured_ = nullptr;
  controls_.clear();
  timers_.clear();
  // A window exists only if the form was shown at least once; otherwise window_ is still null.
  if (window_) SDL_DestroyWindow(window_);
}

// Zero while no window has been made.
unsigned TForm::WindowId() const { return window_ ? SDL_GetWindowID(window_) : 0; }

void TForm::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (window_) SDL_SetWindowTitle(window_, caption_.c_str());
}

void TForm::SetClientSize(int width, int height) {
  // The back buffer keeps its current scale and is refilled with Color, so the old picture is gone
  // until the next paint.
  back_.SetSize(width, height, Color);
  // In full screen the window size is left alone. Leaving full screen sizes the window from the
  // client size again. Example: 640 logical pixels at windowScale_ 1.5 give a 960-pixel window.
  if (window_ && !fullscreen_)
    SDL_SetWindowSize(window_, DevicePixel(width, windowScale_), DevicePixel(height, windowScale_));
  Invalidate();
}

void TForm::SetFullscreen(bool on) {
  // Before the window exists only the flag is stored; EnsureWindow applies it when the window is
  // made.
  if (on == fullscreen_) return;
  fullscreen_ = on;
  if (window_) ApplyFullscreen(on);
}

void TForm::ApplyFullscreen(bool on) {
  // There are four routes: placing the window over the display by hand when no window manager
  // runs, SDL's desktop full screen otherwise, and the matching two ways back. A request that
  // fails sets fullscreen_ back to the state the window is really in.
  if (on && !WindowManagerRunning(window_)) {
    // Nobody would act on the request (a kiosk session that starts only the
    // program): the window covers the display itself, as a window manager
    // would have placed it.
    SDL_GetWindowPosition(window_, &windowedBounds_.Left, &windowedBounds_.Top);
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    windowedBounds_.Right = windowedBounds_.Left + w;
    windowedBounds_.Bottom = windowedBounds_.Top + h;
    SDL_Rect display{0, 0, 0, 0};
    const int index = SDL_GetWindowDisplayIndex(window_);
    // A negative display index means SDL could not tell which display holds the window; display 0
    // is used then.
    if (SDL_GetDisplayBounds(index < 0 ? 0 : index, &display) == 0) {
      SDL_SetWindowPosition(window_, display.x, display.y);
      SDL_SetWindowSize(window_, display.w, display.h);
      placedFullscreen_ = true;
    } else {
      // Without the display's bounds the window stays where it was, so the flag is reset to match
      // it.
      fullscreen_ = false;
    }
  } else if (on) {
    // The desktop's own mode: no mode switch, and the margins keep the picture's shape.
    if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) fullscreen_ = false;
  } else if (placedFullscreen_) {
    // Returns the window to the place and size saved when it was spread over the display.
    placedFullscreen_ = false;
    SDL_SetWindowSize(window_, windowedBounds_.Width(), windowedBounds_.Height());
    SDL_SetWindowPosition(window_, windowedBounds_.Left, windowedBounds_.Top);
  } else if (SDL_SetWindowFullscreen(window_, 0) != 0) {
    // SDL could not leave full screen, so the flag keeps saying that the window still is in it.
    fullscreen_ = true;
  } else {
    // The window gets back the device size the client area needs at windowScale_.
    SDL_SetWindowSize(window_, DevicePixel(ClientWidth(), windowScale_), DevicePixel(ClientHeight(), windowScale_));
  }
  // On every route the window's pixel size and density are read again, and everything is
  // repainted.
  WindowChanged();
}

void TForm::WindowChanged() {
  if (!window_) return;
  // windowPixels_ holds the drawable's size in device pixels; PaintNow fits the client area into
  // it.
  WindowPixelSize(window_, windowPixels_.X, windowPixels_.Y);
  // A display that reports no density keeps the previous value, which is 96 at the start.
  if (const double ppi = DisplayPixelsPerInch(window_); ppi > 0) pixelsPerInch_ = ppi;
  Invalidate();
}

void TForm::SetWindowPixels(int width, int height, double pixelsPerInch) {
  if (window_) {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    // The window is resized only on a real mismatch, so a report of the size it already has
    // changes nothing.
    if (w != width || h != height) SDL_SetWindowSize(window_, width, height);
  }
  windowPixels_ = {width, height};
  if (pixelsPerInch > 0) pixelsPerInch_ = pixelsPerInch;
  Invalidate();
}

// pixelsPerInch_ / 25.4 gives device pixels per millimetre, and dividing by the back buffer's
// scale turns them into logical pixels. Example: 192 ppi at scale 2 gives about 3.78.
double TForm::ClientPixelsPerMillimetre() const { return pixelsPerInch_ / 25.4 / back_.Scale(); }

// The window is made when first shown, at its final size, so the system centres
// it correctly (a later resize of a hidden window is not always re-centred).
void TForm::EnsureWindow() {
  if (window_) return;
  // The application's WindowScale is used when it is positive; zero or less asks for the largest
  // scale that fits.
  windowScale_ = app_.WindowScale;
  if (windowScale_ <= 0) {
    SDL_Rect usable{0, 0, 0, 0};
    // If the usable area cannot be read, it counts as empty before the frame margins are taken
    // off.
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, 0, 0};
    // Room for the frame is held back. Example: a 1920x1040 usable area leaves 1904x992 for the
    // client area.
    windowScale_ = FitScale(ClientWidth(), ClientHeight(), usable.w - kFrameWidth, usable.h - kFrameHeight);
  }
  // The window is created hidden and centred, at its final device size; Show makes it visible.
  // Each side is at least 1, since an empty client area would give 0.
  window_ = SDL_CreateWindow(caption_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             std::max(DevicePixel(ClientWidth(), windowScale_), 1),
                             std::max(DevicePixel(ClientHeight(), windowScale_), 1), SDL_WINDOW_HIDDEN);
  if (!window_) throw std::runtime_error(std::string("cannot create a window: ") + SDL_GetError());
  if (const TBitmap* icon = app_.Icon()) SDL_SetWindowIcon(window_, icon->Surface());
  // The form is registered with the application only once its window exists.
  app_.AddWindow(*this);
  // A full screen asked for before the window existed is applied now. Both branches end in
  // WindowChanged.
  if (fullscreen_)
    ApplyFullscreen(true);
  else
    WindowChanged();
}

void TForm::CreateComponents(TLayout layout, const std::filesystem::path& assetDir) {
  // Each entry makes one component. Controls are appended, so the layout's order is the stacking
  // order: later entries paint over earlier ones and win hit tests.
  for (const TComponentLayout& c : layout) {
    TControl* control = nullptr;
    switch (c.kind) {
      case TControlKind::Image: {
        auto& image = Add<TImage>(c.name);
        // With a picture file, the image is loaded at the layout's logical size over c.color;
        // without one, it is a blank bitmap filled with that colour.
        if (c.picture)
          image.LoadPicture(assetDir / c.picture, c.width, c.height, c.color);
        else
          image.Picture().SetSize(c.width, c.height, c.color);
        control = &image;
        break;
      }
      case TControlKind::Label: {
        auto& label = Add<TLabel>(c.name);
        label.AutoSize = c.autoSize;
        label.Transparent = c.transparent;
        label.Color = c.color;
        // The label's bounds are set here, ahead of its font and caption, rather than in the
        // common step after the switch.
        label.SetBounds(c.left, c.top, c.width, c.height);
        label.SetFont(c.font);
        label.SetCaption(c.caption);
        control = &label;
        break;
      }
      case TControlKind::Panel: {
        auto& panel = Add<TPanel>(c.name);
        panel.Color = c.color;
        control = &panel;
        break;
      }
      case TControlKind::ListBox: {
        auto& list = Add<TListBox>(c.name);
        // A list box takes the form's font; the layout gives it only its items.
        list.Font = Font;
        list.Items.assign(c.items.begin(), c.items.end());
        control = &list;
        break;
      }
      case TControlKind::Timer: {
        // Timers are not controls. They live in timers_ and skip the bounds, visibility and cursor
        // step below.
        auto timer = std::make_unique<TTimer>(c.name);
        timer->SetInterval(c.interval);
        timers_.push_back(std::move(timer));
        break;
      }
      case TControlKind::Reserved:
        // Only the layout entry and the current length of controls_ are kept. That index is where
        // a control supplied later under this name will be inserted into the stacking order.
        reserved_.push_back({c, controls_.size()});
        break;
    }
    if (!control) continue;
    if (c.kind != TControlKind::Label) control->SetBounds(c.left, c.top, c.width, c.height);
    control->SetVisible(c.visible);
    control->SetCursor(c.cursor);
  }
}

TControl* TForm::FindControl(const std::string& name) const {
  // The search is linear. If names repeat, the first match from the back of the stacking order
  // wins.
  for (const auto& c : controls_)
    if (c->Name() == name) return c.get();
  return nullptr;
}

TTimer* TForm::FindTimer(const std::string& name) const {
  for (const auto& t : timers_)
    if (t->Name() == name) return t.get();
  return nullptr;
}

TTimer& TForm::Timer(const std::string& name) const {
  TTimer* t = FindTimer(name);
  // MissingComponent throws when no timer has the name.
  if (!t) MissingComponent(name);
  return *t;
}

const TComponentLayout& TForm::ReservedPlace(const std::string& name) const {
  for (const TReserved& r : reserved_)
    if (name == r.layout.name) return r.layout;
  MissingComponent(name);
}

void TForm::InsertReserved(const std::string& name, std::unique_ptr<TControl> control) {
  std::size_t self = 0;
  while (reserved_[self].layout.name != name) ++self;
  // Example: places A and B are both recorded at index 3, with A first in the layout. Supplying A
  // inserts it at 3 and moves B to 4, so B later lands above A. Supplying B first instead inserts
  // B at 3; A, being earlier, stays at 3 and ends up beneath B.
  const std::size_t at = reserved_[self].index;
  controls_.insert(controls_.begin() + static_cast<std::ptrdiff_t>(at), std::move(control));
  // Places behind this one in the layout move up with it, whatever order the
  // controls are supplied in.
  for (std::size_t i = 0; i < reserved_.size(); ++i)
    if (i != self && (reserved_[i].index > at || (reserved_[i].index == at && i > self)))
      ++reserved_[i].index;
  Invalidate();
}

void TForm::MissingComponent(const std::string& name) const {
  throw std::logic_error("form " + Name() + " has no component " + name + " of that kind");
}

void TForm::DoCreate() {
  // OnCreate runs through the application's Guard, like every handler the form calls.
  if (OnCreate) app_.Guard(OnCreate);
}

void TForm::Show() {
  if (!visible_) {
    // The window is made at the first Show.
    EnsureWindow();
    visible_ = true;
    SDL_ShowWindow(window_);
    // The shown window's real pixel size and density are read before the first paint.
    WindowChanged();
    // The form paints at once instead of waiting for a later paint.
    PaintNow();
  }
  // OnActivate fires only on the first Show; a Show after Hide skips it.
  if (!activated_) {
    activated_ = true;
    if (OnActivate) app_.Guard(OnActivate);
  }
}

void TForm::Hide() {
  if (!visible_) return;
  visible_ = false;
  SDL_HideWindow(window_);
}

void TForm::Update() {
  // A hidden form is not painted, and its dirty marks stay for later.
  if (visible_) PaintNow();
}

void TForm::Close() {
  // The main form asks the application to terminate, and it is hidden as well.
  if (app_.MainForm() == this) app_.Terminate();
  Hide();
}

void TForm::InvalidateRect(const TRect& area) {
  // Empty or inverted areas are ignored.
  if (area.Width() <= 0 || area.Height() <= 0) return;
  // When the whole form is already dirty, the area changes nothing. Otherwise areas merge into
  // their bounding box. Example: (0,0)-(10,10) and (20,5)-(30,8) give (0,0)-(30,10).
  if (!dirty_ || (!wholeDirty_ && dirtyArea_.Width() <= 0)) {
    dirtyArea_ = area;
  } else if (!wholeDirty_) {
    dirtyArea_ = Rect(std::min(dirtyArea_.Left, area.Left), std::min(dirtyArea_.Top, area.Top),
                      std::max(dirtyArea_.Right, area.Right), std::max(dirtyArea_.Bottom, area.Bottom));
  }
  dirty_ = true;
}

void TForm::PaintNow() {
  // Some video drivers have no window surface (or lose it on resize); the back
  // buffer stays the truth either way. Where the system's idea of the window
  // is larger than the window really is, only the real part is seen.
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  // The known window pixels are used, else the surface's size, and the result is capped to the
  // surface. Example: windowPixels_ 2000x1200 with a 1920x1080 surface paints into 1920x1080.
  int width = windowPixels_.X, height = windowPixels_.Y;
  if (surface && (width <= 0 || height <= 0)) width = surface->w, height = surface->h;
  if (surface) width = std::min(width, surface->w), height = std::min(height, surface->h);
  // Fit gives the scale and the origin that place the client area in those pixels.
  const TPresentation how = TPresentation::Fit(ClientWidth(), ClientHeight(), width, height);
  // Asked to paint with nothing marked (Update): all of it.
  bool whole = !dirty_ || wholeDirty_ || how.scale != presentation_.scale || how.origin != presentation_.origin ||
               paintCount_ == 0 || (surface && (surface->w != presentedSize_.X || surface->h != presentedSize_.Y));
  // A new scale rebuilds the back buffer at that scale in the form's colour. Each control and
  // OnResize then remake their own pixels before anything is painted.
  if (how.scale != back_.Scale()) {
    back_.SetSize(ClientWidth(), ClientHeight(), Color, how.scale);
    for (const auto& c : controls_) c->ScaleChanged(how.scale);
    if (OnResize) app_.Guard(OnResize);
    whole = true;
  }
  presentation_ = how;
  const TRect client = Bounds(0, 0, back_.Width(), back_.Height());
  TRect area = client;
  // A partial paint uses the dirty area cut to the client. That area may be empty, and then
  // nothing is painted.
  if (!whole)
    area = Rect(std::max(dirtyArea_.Left, 0), std::max(dirtyArea_.Top, 0), std::min(dirtyArea_.Right, client.Right),
                std::min(dirtyArea_.Bottom, client.Bottom));
  TCanvas& canvas = back_.Canvas();
  const TRect device = canvas.DeviceRect(area);
  if (area.Width() > 0 && area.Height() > 0) {
    const SDL_Rect clip{device.Left, device.Top, device.Width(), device.Height()};
    // The clip is in device pixels, so controls that paint themselves whole change only the dirty
    // part.
    SDL_SetClipRect(back_.Surface(), whole ? nullptr : &clip);
    canvas.Brush = {Color, TBrushStyle::bsSolid};
    canvas.FillRect(area);
    for (const auto& c : controls_) {
      if (!c->Visible()) continue;
      // Beyond its bounds a control only draws the overhang of text.
      const TRect b = c->BoundsRect();
      // Controls lying wholly more than 2 pixels from the area are skipped; the margin allows for
      // text overhang.
      if (!whole && (b.Right + 2 <= area.Left || b.Left - 2 >= area.Right || b.Bottom + 2 <= area.Top ||
                     b.Top - 2 >= area.Bottom))
        continue;
      c->Paint(canvas);
    }
    SDL_SetClipRect(back_.Surface(), nullptr);
  }
  if (surface) {
    if (whole) {
      // Present copies the whole back buffer, with the margins in Color.
      Present(back_.Surface(), surface, presentation_, Color);
      SDL_UpdateWindowSurface(window_);
    } else if (area.Width() > 0 && area.Height() > 0) {
      const SDL_Rect part{device.Left, device.Top, device.Width(), device.Height()};
      Present(back_.Surface(), surface, presentation_, Color, &part);
      // The changed rectangle is moved by the presentation's origin and cut to the surface, so
      // only that part of the window is updated.
      SDL_Rect shown{presentation_.origin.X + part.x, presentation_.origin.Y + part.y, part.w, part.h};
      SDL_Rect onWindow{0, 0, 0, 0};
      const SDL_Rect all{0, 0, surface->w, surface->h};
      if (SDL_IntersectRect(&shown, &all, &onWindow)) SDL_UpdateWindowSurfaceRects(window_, &onWindow, 1);
    }
    presentedSize_ = {surface->w, surface->h};
  }
  // The marks are cleared after every paint, with or without a surface.
  dirty_ = false;
  wholeDirty_ = false;
  dirtyArea_ = {};
  ++paintCount_;
}

TControl* TForm::ControlAt(int x, int y) const {
  // The search runs from the top of the stacking order down, so where controls overlap, the one
  // painted last wins.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it)
    if ((*it)->HitTest(x, y)) return it->get();
  return nullptr;
}

void TForm::CursorChanged(TControl& control) {
  if (&control == hot_) ApplyCursor(control.Cursor());
}

void TForm::MouseMove(int x, int y, TShiftState shift) {
  // While the button is down, the captured control gets the moves even outside itself, with
  // coordinates relative to its own corner (possibly negative). The cursor still follows the
  // control under the pointer.
  TControl* target = captured_ ? captured_ : ControlAt(x, y);
  hot_ = ControlAt(x, y);
  ApplyCursor(hot_ ? hot_->Cursor() : crDefault);
  if (target) app_.Guard([&] { target->MouseMove(shift, x - target->Left(), y - target->Top()); });
  // The handler may have changed the cursor of the control under the pointer.
  if (hot_) ApplyCursor(hot_->Cursor());
}

void TForm::MouseDown(TMouseButton button, int x, int y, TShiftState shift) {
  TControl* target = ControlAt(x, y);
  // The press captures whatever is under it. A null capture sends the release to whatever is under
  // the pointer then, without a click.
  captured_ = target;
  doublePress_ = button == TMouseButton::mbLeft && (shift & ssDouble);
  if (!target) return;
  app_.Guard([&] {
    if (doublePress_) target->DblClick();
    target->MouseDown(button, shift, x - target->Left(), y - target->Top());
  });
}

void TForm::MouseUp(TMouseButton button, int x, int y, TShiftState shift) {
  TControl* target = captured_ ? captured_ : ControlAt(x, y);
  bool pressedHere = captured_ != nullptr && !doublePress_;
  captured_ = nullptr;
  doublePress_ = false;
  if (!target) return;
  // The coordinates are relative to the target, which stays the captured control even when the
  // release is elsewhere.
  int lx = x - target->Left(), ly = y - target->Top();
  // A left click is a press and release on the same control; the click comes
  // first, and a failing click skips the release handler, as one message would.
  bool click = pressedHere && button == TMouseButton::mbLeft && target->BoundsRect().Contains(x, y);
  app_.Guard([&] {
    if (click) target->Click();
    target->MouseUp(button, shift, lx, ly);
  });
}

void TForm::Finger(TFingerAction action, std::int64_t finger, float x, float y) {
  // x and y are fractions of the window. Multiplied by its pixels and floored, they give a window
  // pixel that the presentation maps to a client point. Example: 0.5 across a 1920-pixel window is
  // pixel 960.
  const TPoint p = ClientFromWindow(static_cast<int>(std::floor(x * windowPixels_.X)),
                                    static_cast<int>(std::floor(y * windowPixels_.Y)));
  switch (action) {
    case TFingerAction::Down:
      // A second finger while one is down is ignored.
      if (finger_) return;
      finger_ = finger;
      // The move first makes the tapped control hot and sets its cursor, since a finger has no
      // hover before it presses.
      MouseMove(p.X, p.Y, ssTouch);
      MouseDown(TMouseButton::mbLeft, p.X, p.Y, ssTouch | ssLeft);
      break;
    case TFingerAction::Move:
      if (finger_ == finger) MouseMove(p.X, p.Y, ssTouch | ssLeft);
      break;
    case TFingerAction::Up:
      if (finger_ != finger) return;
      finger_.reset();
      MouseUp(TMouseButton::mbLeft, p.X, p.Y, ssTouch);
      break;
  }
}

// Both controls get FocusChanged only after active_ holds the new one, so either can compare
// itself with ActiveControl.
void TForm::SetActiveControl(TControl* control) {
  if (control == active_) return;
  TControl* previous = active_;
  active_ = control;
  if (previous) previous->FocusChanged();
  if (active_) active_->FocusChanged();
  Invalidate();
}

void TForm::KeyDown(TKey key, TShiftState shift) {
  // The form's OnKeyDown sees the key first and may set it to 0. After that, the key goes to the
  // active control only if that control is visible.
  if (OnKeyDown) app_.Guard([&] { OnKeyDown(key, shift); });
  if (!key || !active_ || !active_->Visible()) return;
  TControl* target = active_;
  app_.Guard([&] { target->KeyDown(key, shift); });
}

}  // namespace toolkit
