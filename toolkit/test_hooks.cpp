/*
 * Reads the seed and trace test hooks from environment variables on the desktop or from address
 * parameters in a browser, an empty value counting as unset, and turns them into a seed number and
 * a sink for trace lines.
 */
#include "toolkit/test_hooks.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#ifdef __EMSCRIPTEN__
#include "toolkit/web_page.h"
#endif

namespace toolkit {
namespace {

#ifdef __EMSCRIPTEN__

std::optional<std::string> Setting(const char* name) {
  std::optional<std::string> value = web::AddressParameter(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

const char* NameOf(THook hook) { return hook == THook::Seed ? "seed" : "trace"; }

class TConsoleTrace : public TTraceOutput {
 public:
  void Write(const std::string& object) override { web::ConsoleLine(object); }
};

#else

std::optional<std::string> Setting(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

const char* NameOf(THook hook) { return hook == THook::Seed ? "TAMBLO_SEED" : "TAMBLO_TRACE"; }

class TFileTrace : public TTraceOutput {
 public:
  explicit TFileTrace(std::FILE* file) : file_(file) {}
  ~TFileTrace() override { std::fclose(file_); }
  void Write(const std::string& object) override {
    const std::string line = object + "\n";
    std::fputs(line.c_str(), file_);
    // Flushed per line, so each line reaches the file before the next write, not only at the close
    // in the destructor.
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
};

#endif

}  // namespace

std::optional<std::string> HookSetting(THook hook) { return Setting(NameOf(hook)); }

std::optional<unsigned> ParseSeed(const std::string& text) {
  // Digits only, so signs, spaces and empty text are refused before strtoull sees them; "007"
  // reads as 7, and a value over UINT_MAX is refused.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value > UINT_MAX) return std::nullopt;
  return static_cast<unsigned>(value);
}

std::unique_ptr<TTraceOutput> OpenTraceOutput() {
  const std::optional<std::string> setting = HookSetting(THook::Trace);
  if (!setting) return nullptr;
#ifdef __EMSCRIPTEN__
  // Only the value 1 enables tracing, to the console.
  if (*setting != "1") return nullptr;
  return std::make_unique<TConsoleTrace>();
#else
  // The value is a path opened for appending; if it cannot be opened there is no trace, not an
  // error.
  std::FILE* file = std::fopen(setting->c_str(), "a");
  if (!file) return nullptr;
  return std::make_unique<TFileTrace>(file);
#endif
}

}  // namespace toolkit
