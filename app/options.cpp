#include "app/options.h"

#include <string>
#include <string_view>

namespace app {
namespace {

// Plain decimals only ("1.5", "2"): no exponents, no infinities.
double ScaleFrom(std::string_view text) {
  // Parsed by hand: the browser's C++ library has no from_chars for doubles,
  // and strtod would follow the locale's decimal point.
  // Digits and one point; the first 15 digits count, so the mantissa and the
  // power of ten are exact and their quotient the double nearest the text.
  double mantissa = 0, divisor = 1;
  int digits = 0;
  bool point = false, ok = !text.empty();
  for (char c : text) {
    if (c >= '0' && c <= '9' && digits < 15) {
      ++digits;
      mantissa = mantissa * 10 + (c - '0');
      if (point) divisor *= 10;
    } else if (c >= '0' && c <= '9' && point) {
      // Further decimals, as a computed factor is printed, change nothing.
    } else if (c == '.' && !point) {
      point = true;
    } else {
      ok = false;
    }
  }
  const double value = mantissa / divisor;
  if (!ok || !digits || !(value >= kMinScale) || value > kMaxScale)
    throw EUsage("--scale takes a factor from 0.25 to 16, such as 1.5, not \"" + std::string(text) + "\"");
  return value;
}

}  // namespace

TOptions ParseOptions(int argc, const char* const* argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--fullscreen") {
      options.fullscreen = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--scale") {
      if (i + 1 >= argc) throw EUsage("--scale needs a number");
      options.scale = ScaleFrom(argv[++i]);
    } else if (arg.starts_with("--scale=")) {
      options.scale = ScaleFrom(arg.substr(8));
    } else {
      throw EUsage("unknown option " + std::string(arg));
    }
  }
  return options;
}

}  // namespace app
