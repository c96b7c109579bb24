#include "toolkit/platform.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include "toolkit/cursors.h"
#include "toolkit/graphics.h"

// Last: the X headers define macros (None, Bool, Status) other headers trip on.
#if defined(SDL_VIDEO_DRIVER_X11) && !defined(__EMSCRIPTEN__)
#define TAMBLO_X11 1
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <dlfcn.h>
#endif

namespace toolkit {

#ifndef __EMSCRIPTEN__
namespace {

bool Named(const char* variable) {
  const char* v = std::getenv(variable);
  return v && *v;
}

#ifdef TAMBLO_X11

// The few calls asked of the X library the video library already loaded,
// looked up at run time so the program links nothing more for them.
struct TXlib {
  decltype(&XInternAtom) InternAtom = nullptr;
  decltype(&XGetWindowProperty) GetWindowProperty = nullptr;
  decltype(&XFree) Free = nullptr;
  decltype(&XGetWindowAttributes) GetWindowAttributes = nullptr;
  decltype(&XSetErrorHandler) SetErrorHandler = nullptr;
  decltype(&XSync) Sync = nullptr;
  bool ok = false;
};

const TXlib& Xlib() {
  static const TXlib x = [] {
    TXlib found;
    void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) return found;
    auto get = [lib](auto& f, const char* name) { f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(lib, name)); };
    get(found.InternAtom, "XInternAtom");
    get(found.GetWindowProperty, "XGetWindowProperty");
    get(found.Free, "XFree");
    get(found.GetWindowAttributes, "XGetWindowAttributes");
    get(found.SetErrorHandler, "XSetErrorHandler");
    get(found.Sync, "XSync");
    found.ok = found.InternAtom && found.GetWindowProperty && found.Free && found.GetWindowAttributes &&
               found.SetErrorHandler && found.Sync;
    return found;
  }();
  return x;
}

bool X11Window(SDL_Window* window, Display*& display, Window& xwindow) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !Xlib().ok)
    return false;
  display = info.info.x11.display;
  xwindow = info.info.x11.window;
  return true;
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The window that `property` of `window` names, or 0.
Window NamedWindow(Display* display, Window window, Atom property) {
  const TXlib& x = Xlib();
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  Window named = 0;
  if (x.GetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                          &data) == Success &&
      data) {
    if (type == XA_WINDOW && format == 32 && items == 1) named = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    x.Free(data);
  }
  return named;
}

#endif  // TAMBLO_X11

}  // namespace
#endif

bool WindowManagerRunning(SDL_Window* window) {
#ifdef TAMBLO_X11
  Display* display = nullptr;
  Window xwindow = 0;
  if (!X11Window(window, display, xwindow)) return true;
  const TXlib& x = Xlib();
  XWindowAttributes attributes;
  if (!x.GetWindowAttributes(display, xwindow, &attributes)) return true;
  // A running manager names a window of its own on the root, which names
  // itself; one that has gone may leave the first behind, never the second.
  const Atom check = x.InternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const Window child = NamedWindow(display, attributes.root, check);
  if (!child) return false;
  x.Sync(display, False);
  const XErrorHandler previous = x.SetErrorHandler(IgnoreXError);
  const Window self = NamedWindow(display, child, check);
  x.Sync(display, False);
  x.SetErrorHandler(previous);
  return self == child;
#else
  (void)window;
  return true;
#endif
}

void WindowPixelSize(SDL_Window* window, int& width, int& height) {
#ifdef TAMBLO_X11
  Display* display = nullptr;
  Window xwindow = 0;
  XWindowAttributes attributes;
  if (X11Window(window, display, xwindow) && Xlib().GetWindowAttributes(display, xwindow, &attributes)) {
    width = attributes.width;
    height = attributes.height;
    return;
  }
#endif
  SDL_GetWindowSizeInPixels(window, &width, &height);
}

double DisplayPixelsPerInch(SDL_Window* window) {
  float diagonal = 0, across = 0, down = 0;
  const int index = SDL_GetWindowDisplayIndex(window);
  if (index < 0 || SDL_GetDisplayDPI(index, &diagonal, &across, &down) != 0) return 0;
  // Some systems answer nonsense for screens of unknown size.
  if (across < 40 || across > 1200) return 0;
  return across;
}

TDisplaySession::TDisplaySession() {
#ifdef __EMSCRIPTEN__
  // The page's canvas is the display.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0)
    throw std::runtime_error(std::string("cannot open a display: ") + SDL_GetError());
#else
  // Without a named display the video system would quietly fall back to an
  // invisible off-screen driver; a child would see nothing, so say so instead.
  const bool driverChosen = Named("SDL_VIDEODRIVER");
  if (!driverChosen && !Named("DISPLAY") && !Named("WAYLAND_DISPLAY"))
    throw std::runtime_error("cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set");
  if (!driverChosen) {
    std::string drivers = Named("DISPLAY") ? "x11" : "";
    if (Named("WAYLAND_DISPLAY")) drivers += drivers.empty() ? "wayland" : ",wayland";
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0)
    throw std::runtime_error(std::string("cannot open a display: ") + SDL_GetError());
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (!driverChosen && (driver == "offscreen" || driver == "dummy")) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER);
    throw std::runtime_error("cannot open a display: the display named in the environment is not reachable");
  }
  // Our pictures are drawn in software. X11 takes them as they are; copying
  // them through OpenGL instead would load a GL driver (often a software one,
  // with its compiler) for nothing. SDL2 has no such direct path on Wayland, so
  // there the GL copy stays. An environment setting of the hint still wins.
  if (driver == "x11") SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
#endif
  if (TTF_Init() != 0) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER);
    throw std::runtime_error(std::string("cannot start the text renderer: ") + TTF_GetError());
  }
  IMG_Init(IMG_INIT_PNG);
}

TDisplaySession::~TDisplaySession() {
  ClearFontCache();
  ReleaseCursors();
  IMG_Quit();
  TTF_Quit();
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER);
}

std::filesystem::path ProgramFilePath() {
#ifdef __EMSCRIPTEN__
  // The page preloads the tables, assets/ and fonts/ at the root of the
  // program's file system, so that is where the program lives.
  return "/tamblo";
#else
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::system_error(ec, "cannot find the program file");
  return std::filesystem::weakly_canonical(p, ec);
#endif
}

std::string GetCurrentDir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  if (ec) throw std::system_error(ec, "cannot read the current directory");
  return p.string();
}

void SetCurrentDir(const std::string& dir) {
  if (::chdir(dir.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(), "I/O error: cannot enter " + dir);
}

}  // namespace toolkit
