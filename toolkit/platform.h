#pragma once
// Process-level services: the video, text and picture subsystems, the program
// file's path and the current directory.

#include <filesystem>
#include <string>

struct SDL_Window;

namespace toolkit {

// Starts video, text and picture support for the life of the object. Throws
// std::runtime_error when no display can be opened.
class TDisplaySession {
 public:
  TDisplaySession();
  ~TDisplaySession();
  TDisplaySession(const TDisplaySession&) = delete;
  TDisplaySession& operator=(const TDisplaySession&) = delete;
};

// Whether a window manager runs on the window's display, to place it in full
// screen when asked. Only an X server can be without one (a kiosk session that
// starts the program alone); elsewhere the answer is yes.
bool WindowManagerRunning(SDL_Window* window);
// The window's size in device pixels as the display system has it, which
// may differ from what the video library believes: asked for full screen
// where nobody grants it, it counts the whole screen as the window's.
void WindowPixelSize(SDL_Window* window, int& width, int& height);
// Device pixels per inch on the window's display; 0 when the display does not say.
double DisplayPixelsPerInch(SDL_Window* window);

// The running program file, links resolved.
std::filesystem::path ProgramFilePath();
std::string GetCurrentDir();
// Throws std::system_error when the directory cannot be entered.
void SetCurrentDir(const std::string& dir);

}  // namespace toolkit
