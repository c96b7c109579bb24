#pragma once
// The program's side of its contract with the page around it in a browser
// (web/page/page.js), all of it: nothing else in the program calls into the
// page. Built into the browser's program only; main hands these pieces to the
// parts that need them.
//
// The page provides, as Module.tamblo:
//   showMessage(caption, text)  shows the program's words in the page's box, with an OK
//   messageShowing() -> bool    whether that box is still up
//   gameOver()                  the game has ended (EXIT): the page offers another
//   tableArrived(name) -> bool  a content table's files are in the program's folder, or
//                               fetching them has ended without some (said once, and
//                               the next tableArrived(name) after that fetches again)
//   requestTable(name)          fetch that table's files now
//   canvasPixels() -> {width, height, perInch, changes}
//                               the canvas's size in device pixels as the page shows it,
//                               their density, and how often these have changed
// A page without one of them gets the nearest plain behaviour: an alert, no
// box to wait for, nothing offered, every table at hand, the window at its
// own size.
//
// Besides, the program reads its address's parameters (?seed=, ?trace=) and
// writes its trace lines to the console.
//
// The engine's locale functions call the browser's Intl themselves: they are
// no part of the page, and the engine knows nothing of the toolkit.

#include <optional>
#include <string>

#include "toolkit/application.h"

namespace toolkit::web {

void ShowMessage(const std::string& caption, const std::string& text);
bool MessageShowing();
void GameOver();
bool TableArrived(const std::string& table);
void RequestTable(const std::string& table);

struct TCanvasPixels {
  int width = 0, height = 0;
  double perInch = 0;
  int changes = -1;  // -1: the page says nothing of its canvas
};
TCanvasPixels CanvasPixels();

// The parameter's value from the page's address; nullopt when it is absent.
std::optional<std::string> AddressParameter(const std::string& name);
void ConsoleLine(const std::string& text);

// The application's error reporter in a browser: the page's box, behind
// which the loop waits as it would behind the desktop's.
TErrorReporter PageMessageBox(Application& app);

}  // namespace toolkit::web
