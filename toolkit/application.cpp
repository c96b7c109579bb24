/*
 * Runs the toolkit's message loop over SDL and owns what the program creates. Created components
 * go into owned_, and the first form among them becomes the main form. Forms register by SDL
 * window id so Dispatch can route each event to its form, with touch taking precedence over the
 * mouse events SDL makes from it. Each pass of ProcessMessages dispatches events, fires due
 * timers, runs posted calls and repaints. Step is one such turn and Run repeats it. While a
 * non-blocking box is up (modal_), dispatch, timers and posted calls stop, and the input queued
 * meanwhile is dropped when it closes.
 */
#include "toolkit/application.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "toolkit/form.h"

namespace toolkit {
namespace {

TShiftState ShiftFrom(Uint16 mod, Uint32 buttons) {
  TShiftState s = 0;
  if (mod & KMOD_SHIFT) s |= ssShift;
  if (mod & KMOD_ALT) s |= ssAlt;
  if (mod & KMOD_CTRL) s |= ssCtrl;
  if (buttons & SDL_BUTTON_LMASK) s |= ssLeft;
  if (buttons & SDL_BUTTON_RMASK) s |= ssRight;
  if (buttons & SDL_BUTTON_MMASK) s |= ssMiddle;
  return s;
}

// SDL's key symbols as the platform's virtual keys; 0 for keys nothing uses.
TKey KeyFrom(SDL_Keycode sym) {
  // Letters map to upper-case ASCII virtual keys, e.g. SDLK_c gives 'C'; digits map to '0' to '9'.
  if (sym >= SDLK_a && sym <= SDLK_z) return static_cast<TKey>('A' + (sym - SDLK_a));
  if (sym >= SDLK_0 && sym <= SDLK_9) return static_cast<TKey>('0' + (sym - SDLK_0));
  switch (sym) {
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_F11: return VK_F11;
    default: return 0;
  }
}

// Any button other than right or middle, extra buttons included, counts as left.
TMouseButton ButtonFrom(Uint8 b) {
  if (b == SDL_BUTTON_RIGHT) return TMouseButton::mbRight;
  if (b == SDL_BUTTON_MIDDLE) return TMouseButton::mbMiddle;
  return TMouseButton::mbLeft;
}

}  // namespace

std::string ErrorBoxText(const std::string& message) {
  // The byte comparison decides: "File missing" ends in 'g' and becomes "File missing.", while
  // "Done." ends in '.' and "Done!" ends in '!', which sorts before '.', so both stay unchanged.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

// The system's box returns once it is closed, so the loop waits as it
// should; a browser's main hands over the page's box instead.
Application::Application()
    : reporter_([this](const std::string& caption, const std::string& text) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), nullptr);
        // Keys and clicks that queued while the box was open are thrown away rather than reaching
        // a form.
        DropInput();
      }) {}

Application::~Application() {
  // Released last-created first: the main window before the data module it uses.
  while (!owned_.empty()) owned_.pop_back();
}

TForm* Application::AsForm(TComponent* c) { return dynamic_cast<TForm*>(c); }

void Application::Adopt(std::unique_ptr<TComponent> c, TForm* form) {
  // Only the first form adopted becomes main; after RemoveForm clears mainForm_, the next form
  // adopted takes its place.
  if (form && !mainForm_) mainForm_ = form;
  owned_.push_back(std::move(c));
}

void Application::SetIcon(const std::filesystem::path& picture) {
  auto icon = std::make_unique<TBitmap>();
  icon->LoadFromFile(picture, 0, 0, clWhite);
  // icon_ is replaced only after the load returns, so a failed load keeps the previous icon.
  icon_ = std::move(icon);
}

void Application::AddWindow(TForm& form) { windows_[form.WindowId()] = &form; }

void Application::RemoveForm(TForm& form) {
  // A form whose WindowId is 0 never registered, so there is nothing to erase.
  if (form.WindowId()) windows_.erase(form.WindowId());
  if (mainForm_ == &form) mainForm_ = nullptr;
}

void Application::HandleException(std::exception_ptr e) {
  std::string message;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    message = ex.what();
  } catch (...) {
    // A throw that is not a std::exception has no text, so a fixed message stands in.
    message = "An unexpected error occurred";
  }
  reporter_(Title, ErrorBoxText(message));
}

void Application::Dispatch(const void* raw) {
  const SDL_Event& ev = *static_cast<const SDL_Event*>(raw);
  auto formOf = [this](Uint32 id) -> TForm* {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second;
  };
  switch (ev.type) {
    case SDL_QUIT:
      // Closing the main form lets its own close handling decide; with no main form the loop
      // simply ends.
      if (mainForm_) mainForm_->Close(); else Terminate();
      break;
    case SDL_WINDOWEVENT:
      if (TForm* f = formOf(ev.window.windowID)) {
        if (ev.window.event == SDL_WINDOWEVENT_CLOSE) f->Close();
        if (ev.window.event == SDL_WINDOWEVENT_EXPOSED ||
            ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          f->WindowChanged();
      }
      break;
    // A touch comes as touch events alone: the mouse events SDL makes of it
    // would handle each tap twice.
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
      // A touch with no window id goes to the main form; its coordinates pass as SDL gives them,
      // without ClientFromWindow.
      if (TForm* f = ev.tfinger.windowID ? formOf(ev.tfinger.windowID) : mainForm_) {
        const auto action = ev.type == SDL_FINGERDOWN   ? TForm::TFingerAction::Down
                            : ev.type == SDL_FINGERUP ? TForm::TFingerAction::Up
                                                      : TForm::TFingerAction::Move;
        f->Finger(action, ev.tfinger.fingerId, ev.tfinger.x, ev.tfinger.y);
      }
      break;
    case SDL_MOUSEMOTION:
      // Mouse events that SDL synthesizes from touch carry SDL_TOUCH_MOUSEID and are skipped.
      if (ev.motion.which == SDL_TOUCH_MOUSEID) break;
      if (TForm* f = formOf(ev.motion.windowID)) {
        const TPoint p = f->ClientFromWindow(ev.motion.x, ev.motion.y);
        f->MouseMove(p.X, p.Y, ShiftFrom(SDL_GetModState(), ev.motion.state));
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (ev.button.which == SDL_TOUCH_MOUSEID) break;
      if (TForm* f = formOf(ev.button.windowID)) {
        // The button mask is read when the event is handled, not taken from the event itself.
        TShiftState shift = ShiftFrom(SDL_GetModState(), SDL_GetMouseState(nullptr, nullptr));
        if (ev.type == SDL_MOUSEBUTTONDOWN && ev.button.clicks >= 2) shift |= ssDouble;
        const TPoint p = f->ClientFromWindow(ev.button.x, ev.button.y);
        if (ev.type == SDL_MOUSEBUTTONDOWN)
          f->MouseDown(ButtonFrom(ev.button.button), p.X, p.Y, shift);
        else
          f->MouseUp(ButtonFrom(ev.button.button), p.X, p.Y, shift);
      }
      break;
    case SDL_KEYDOWN:
      if (TForm* f = formOf(ev.key.windowID)) {
        // Keys that KeyFrom maps to 0 never reach the form.
        if (TKey key = KeyFrom(ev.key.keysym.sym))
          f->KeyDown(key, ShiftFrom(ev.key.keysym.mod, 0) | (ev.key.repeat ? TShiftState{ssRepeat} : 0));
      }
      break;
    default:
      break;
  }
}

void Application::RepaintDirty() {
  for (auto& [id, form] : windows_)
    if (form->NeedsPaint()) form->Update();
}

bool Application::InModal() {
  // The callback is polled; on its first false answer the box is over, so modal_ is cleared and
  // the input typed behind it is dropped.
  if (modal_ && !modal_()) {
    modal_ = nullptr;
    DropInput();
  }
  return modal_ != nullptr;
}

void Application::DropInput() {
  SDL_PumpEvents();
  // This range covers SDL2's keyboard, mouse, joystick, touch and gesture events, while quit and
  // window events stay queued; the pump first moves pending system events into the queue so they
  // are flushed too.
  SDL_FlushEvents(SDL_KEYDOWN, SDL_MULTIGESTURE);
}

void Application::ProcessMessages() {
  SDL_Event ev;
  while (!Held() && SDL_PollEvent(&ev)) Dispatch(&ev);
  if (!InModal()) TTimer::FireDue(GetTickCount(), [this](TTimer& t) {
    // Each timer rechecks, since an earlier timer in the same pass may have opened a box.
    if (!InModal()) Guard(t.OnTimer);
  });
  // Only the calls queued when the pass began run. With two queued, one of which posts a third,
  // the third waits for the next pass, so a call that reposts itself cannot spin forever.
  for (std::size_t n = posted_.size(); n > 0 && !posted_.empty() && !Held(); --n) {
    auto f = std::move(posted_.front());
    posted_.pop_front();
    Guard(f);
  }
  // Repainting happens even while held, which keeps forms drawn behind a box.
  RepaintDirty();
}

std::optional<std::uint32_t> Application::Step() {
  if (!started_) {
    if (!mainForm_) return std::nullopt;
    started_ = true;
    mainForm_->Show();
  }
  if (terminated_) return std::nullopt;
  ProcessMessages();
  // Handlers run by ProcessMessages may have called Terminate.
  if (terminated_) return std::nullopt;
  // Behind a box nothing runs until it closes, which only polling can tell.
  if (InModal()) return kLongestSleep;
  if (!posted_.empty()) return 0;
  return std::min(TTimer::MillisecondsToNext(GetTickCount()), kLongestSleep);
}

void Application::Run() {
  while (const std::optional<std::uint32_t> wait = Step())
    if (*wait > 0) SDL_WaitEventTimeout(nullptr, static_cast<int>(*wait));
}

}  // namespace toolkit
