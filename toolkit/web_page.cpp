/*
 * Binds each toolkit::web function to Module.tamblo through an EM_JS shim that falls back to plain
 * behaviour when the page lacks the matching function. Strings cross as UTF-8 pointers; answers
 * return as ints or through pointers into the module's heap. PageMessageBox joins ShowMessage and
 * MessageShowing into the application's error reporter.
 */
#include "toolkit/web_page.h"

#include <emscripten.h>

#include <cstdio>

// A browser's alert would freeze the tab: only a page without its own box gets one.
EM_JS(void, tamblo_show_message, (const char* caption, const char* text), {
  const page = Module.tamblo;
  if (page && typeof page.showMessage === "function")
    page.showMessage(UTF8ToString(caption), UTF8ToString(text));
  else
    alert(UTF8ToString(caption) + "\n\n" + UTF8ToString(text));
});

// 0 without such a function, so a wait on it ends at once.
EM_JS(int, tamblo_message_showing, (), {
  const page = Module.tamblo;
  return page && typeof page.messageShowing === "function" && page.messageShowing() ? 1 : 0;
});

EM_JS(void, tamblo_game_over, (), {
  if (Module.tamblo && typeof Module.tamblo.gameOver === "function") Module.tamblo.gameOver();
});

// 1 when the page cannot say, so every table counts as present.
EM_JS(int, tamblo_table_arrived, (const char* table), {
  const page = Module.tamblo;
  return !page || typeof page.tableArrived !== "function" || page.tableArrived(UTF8ToString(table)) ? 1 : 0;
});

EM_JS(void, tamblo_request_table, (const char* table), {
  const page = Module.tamblo;
  if (page && typeof page.requestTable === "function") page.requestTable(UTF8ToString(table));
});

// The pointers are byte addresses; shifting by 2 and 3 makes indices into the 4-byte and 8-byte
// heap views. Without canvasPixels nothing is written and -1 comes back as changes.
EM_JS(int, tamblo_canvas_pixels, (int* width, int* height, double* perInch), {
  const page = Module.tamblo;
  if (!page || typeof page.canvasPixels !== "function") return -1;
  const pixels = page.canvasPixels();
  HEAP32[width >> 2] = pixels.width;
  HEAP32[height >> 2] = pixels.height;
  HEAPF64[perInch >> 3] = pixels.perInch;
  return pixels.changes;
});

// Writes at most size - 1 bytes and a terminator, and answers the full
// length; -1 when the parameter is absent.
EM_JS(int, tamblo_address_parameter, (const char* name, char* buffer, int size), {
  const value = new URLSearchParams(location.search).get(UTF8ToString(name));
  if (value === null) return -1;
  stringToUTF8(value, buffer, size);
  return lengthBytesUTF8(value);
});

EM_JS(void, tamblo_console_line, (const char* text), { console.log(UTF8ToString(text)); });

namespace toolkit::web {

void ShowMessage(const std::string& caption, const std::string& text) {
  tamblo_show_message(caption.c_str(), text.c_str());
}

bool MessageShowing() { return tamblo_message_showing() != 0; }

void GameOver() { tamblo_game_over(); }

bool TableArrived(const std::string& table) { return tamblo_table_arrived(table.c_str()) != 0; }

void RequestTable(const std::string& table) { tamblo_request_table(table.c_str()); }

TCanvasPixels CanvasPixels() {
  TCanvasPixels pixels;
  pixels.changes = tamblo_canvas_pixels(&pixels.width, &pixels.height, &pixels.perInch);
  return pixels;
}

std::optional<std::string> AddressParameter(const std::string& name) {
  // First try 64 bytes. A 100-byte value answers 100, so the buffer grows to 101, the second call
  // writes it all plus the terminator, and the string is cut to 100; an absent parameter answers
  // -1 and skips the retry.
  std::string value(64, '\0');
  int length = tamblo_address_parameter(name.c_str(), value.data(), static_cast<int>(value.size()));
  if (length >= static_cast<int>(value.size())) {
    value.resize(static_cast<std::size_t>(length) + 1);
    length = tamblo_address_parameter(name.c_str(), value.data(), static_cast<int>(value.size()));
  }
  if (length < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(length));
  return value;
}

void ConsoleLine(const std::string& text) { tamblo_console_line(text.c_str()); }

TErrorReporter PageMessageBox(Application& app) {
  // The reporter holds app by reference, so app must outlive it; BeginModal gets MessageShowing as
  // its test of whether the box is still up.
  return [&app](const std::string& caption, const std::string& text) {
    // Also on the error stream, where the page finds the last words of a
    // fault the game cannot go on from.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    ShowMessage(caption, text);
    app.BeginModal(MessageShowing);
  };
}

}  // namespace toolkit::web
