/*
 * Runs the program's start-up: the system clock that times the splash, the move into the program's
 * own directory, and TStartup, which shows the splash, creates the forms and then hands over to
 * the message loop. Run does this in one blocking call: Begin, then sleeps until SplashLeft
 * reaches 0, then EndSplash and the application's loop. Step does the same without waiting. While
 * splash_ is non-null the splash phase is still running, so Begin must come before the first Step.
 */
#include "app/startup.h"

#include <SDL.h>

#include "content/data_module.h"
#include "game/wrdcnst_form.h"
#include "toolkit/platform.h"
#include "toolkit/random.h"
#include "toolkit/strip_trailing_backslash.h"
#include "toolkit/timer.h"

namespace app {

std::uint32_t TSystemClock::Ticks() { return toolkit::GetTickCount(); }

void TSystemClock::Sleep(std::uint32_t ms) { SDL_Delay(ms); }

void EnterProgramDirectory() {
  std::string dir = toolkit::ProgramFilePath().parent_path().string();
  if (dir.empty() || dir.back() != '/') dir += '/';
  toolkit::SetCurrentDir(toolkit::StripTrailingBackslash(dir));
  toolkit::Randomize();
}

std::filesystem::path AssetDirectory() {
  return toolkit::ProgramFilePath().parent_path() / "assets";
}

TStartup::TStartup(toolkit::Application& app, TStartupClock& clock, std::filesystem::path assetDir)
    : app_(app), clock_(clock), assetDir_(std::move(assetDir)) {}

void TStartup::Begin(const std::function<void()>& createForms) {
  start_ = clock_.Ticks();
  app_.SetIcon(assetDir_ / "icon-48.png");
  // Created directly, not through the application, so it never becomes the main form.
  splash_ = std::make_unique<TfSplash>(app_, assetDir_);
  splash_->Show();
  splash_->Update();
  app_.Title = "Tamblo";
  createForms();
}

std::uint32_t TStartup::SplashLeft() {
  // A difference of tick readings, so a wrap of the counter cannot prolong the wait.
  const std::uint32_t elapsed = clock_.Ticks() - start_;
  // Worked numbers: 2000 ms elapsed leaves 3999; 7000 ms leaves 0. With start_ at 0xFFFFFF00 and
  // ticks at 0x100, the unsigned difference is 512, not a huge value.
  return elapsed < kSplashMilliseconds ? kSplashMilliseconds - elapsed : 0;
}

void TStartup::EndSplash() {
  splash_->Hide();
  splash_.reset();
}

void TStartup::Run(const std::function<void()>& createForms) {
  Begin(createForms);
  // Sleep may return early, so SplashLeft is read again after each sleep. The loop ends only when
  // the remainder is 0.
  for (std::uint32_t left; (left = SplashLeft()) > 0;) clock_.Sleep(left);
  EndSplash();
  app_.Run();
}

bool TStartup::Step() {
  // EndSplash nulls splash_, so every later Step goes straight to the message loop.
  if (splash_) {
    if (SplashLeft() > 0) return true;
    EndSplash();
  }
  // An empty result from the application's Step makes this Step answer false, which ends the
  // caller's frames.
  return app_.Step().has_value();
}

void CreateProgramForms(toolkit::Application& app, const std::filesystem::path& assetDir,
                        const std::filesystem::path& programFile, content::TTableArrival* tables) {
  // The data module comes first because the main form takes it by reference.
  content::TDataModule1& dataModule = app.CreateForm<content::TDataModule1>();
  app.CreateForm<game::TfWrdCnst>(assetDir, dataModule, programFile, tables);
}

}  // namespace app
