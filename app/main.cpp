// Program entry: on the desktop a loop that sleeps between turns; in a browser
// the page's frames drive the same turns.

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "app/options.h"
#include "app/startup.h"
#include "toolkit/form.h"
#include "toolkit/platform.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

#include "content/table_arrival.h"
#include "toolkit/web_page.h"
#endif

namespace {

#ifdef __EMSCRIPTEN__

// A kind's table comes when the page has fetched it.
class TPageTables : public content::TTableArrival {
 public:
  bool Arrived(const std::string& table) override { return toolkit::web::TableArrived(table); }
  void Request(const std::string& table) override { toolkit::web::RequestTable(table); }
};

// What lives from frame to frame: main returns before the first one.
struct TBrowserGame {
  toolkit::TDisplaySession display;
  TPageTables tables;  // outlives the forms that ask it
  toolkit::Application application;
  app::TSystemClock clock;
  std::optional<app::TStartup> startup;
  int pixelChanges = -1;  // the page's count when its canvas size was last taken
};

// The window shown takes the canvas's size in device pixels as the page
// shows it, whenever it differs: the page changes it with the browser's
// window, zoom or screen, and a window the program has just made does not
// have it yet.
void FollowCanvas(TBrowserGame& game) {
  const toolkit::web::TCanvasPixels pixels = toolkit::web::CanvasPixels();
  if (pixels.changes < 0 || pixels.width <= 0 || pixels.height <= 0) return;
  toolkit::TForm* splash = game.startup ? game.startup->Splash() : nullptr;
  for (toolkit::TForm* form : {splash, game.application.MainForm()}) {
    if (!form || !form->Visible()) continue;
    if (form->WindowPixels() != toolkit::TPoint{pixels.width, pixels.height} || pixels.changes != game.pixelChanges)
      form->SetWindowPixels(pixels.width, pixels.height, pixels.perInch);
  }
  game.pixelChanges = pixels.changes;
}

void Frame(void* data) {
  auto* game = static_cast<TBrowserGame*>(data);
  bool going = false;
  try {
    FollowCanvas(*game);
    going = game->startup->Step();
  } catch (const std::exception&) {
    // What escapes the loop ends the game, as it ends the program on the desktop.
    game->application.HandleException(std::current_exception());
  }
  if (going) return;
  emscripten_cancel_main_loop();
  delete game;
  toolkit::web::GameOver();
}

#else

// The exit status of a command-line mistake, as sysexits.h spells it.
constexpr int kExitUsage = 64;

#endif

}  // namespace

#ifdef __EMSCRIPTEN__

int main() {
  std::unique_ptr<TBrowserGame> game;
  try {
    app::EnterProgramDirectory();
    game = std::make_unique<TBrowserGame>();
    // A window starts at the game's own size and then takes the canvas's
    // device pixels (FollowCanvas); the page says the program's words in a
    // box of its own.
    game->application.WindowScale = 1;
    game->application.SetReporter(toolkit::web::PageMessageBox(game->application));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamblo: %s\n", e.what());
    return 1;
  }
  try {
    const auto assets = app::AssetDirectory();
    game->startup.emplace(game->application, game->clock, assets);
    game->startup->Begin([&] { app::CreateProgramForms(game->application, assets, {}, &game->tables); });
  } catch (const std::exception&) {
    game->application.Title = "Tamblo";
    game->application.HandleException(std::current_exception());
    return 1;
  }
  // Every animation frame; main returns now and the frames run the game.
  emscripten_set_main_loop_arg(Frame, game.release(), 0, false);
  return 0;
}

#else

int main(int argc, char** argv) {
  // A mistake on the command line is reported before a window could hide it.
  app::TOptions options;
  try {
    options = app::ParseOptions(argc, argv);
  } catch (const app::EUsage& e) {
    std::fprintf(stderr, "tamblo: %s\n%s\n", e.what(), app::kUsage);
    return kExitUsage;
  }
  if (options.help) {
    std::printf("%s\n", app::kUsage);
    return 0;
  }
  try {
    app::EnterProgramDirectory();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamblo: %s\n", e.what());
    return 1;
  }
  std::unique_ptr<toolkit::TDisplaySession> display;
  try {
    display = std::make_unique<toolkit::TDisplaySession>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamblo: %s\n", e.what());
    return 1;
  }
  toolkit::Application application;
  application.WindowScale = options.scale;
  try {
    app::TSystemClock clock;
    const auto assets = app::AssetDirectory();
    app::TStartup startup(application, clock, assets);
    startup.Run([&] {
      app::CreateProgramForms(application, assets);
      if (options.fullscreen && application.MainForm()) application.MainForm()->SetFullscreen(true);
    });
  } catch (const std::exception& e) {
    // Only a broken installation (a missing picture, no usable font) lands here,
    // possibly before the title is set.
    application.Title = "Tamblo";
    application.HandleException(std::current_exception());
    return 1;
  }
  return 0;
}

#endif
