/*
 * Tests for command-line parsing. Parse builds an argv whose first entry is the program name and
 * hands it to ParseOptions. The first test checks the parsed scale, fullscreen and help fields
 * against a table of argument lists. The second test checks that each bad list throws EUsage with
 * an exact message.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

// Args is taken by value, so putting the program name in front leaves the case table's vectors
// unchanged. args.data() then serves as argv, with args.size() as argc.
TOptions Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "tamblo");
  return ParseOptions(static_cast<int>(args.size()), args.data());
}

TEST(Options, ScaleAndFullscreenInEitherSpelling) {
  struct Case {
    std::vector<const char*> args;
    double scale;
    bool fullscreen, help;
  };
  // A scale of 0 is expected whenever no --scale is given. Both "--scale N" and "--scale=N" are
  // accepted, and so is a fullscreen flag on either side of the scale.
  const Case cases[] = {
      {{}, 0, false, false},
      {{"--scale", "3"}, 3, false, false},
      {{"--scale=2", "--fullscreen"}, 2, true, false},
      {{"--fullscreen", "--scale", "16"}, 16, true, false},
      {{"--scale", "1", "--scale", "4"}, 4, false, false},  // the last one holds
      {{"--scale", "1.5"}, 1.5, false, false},
      {{"--scale=2.16"}, 2.16, false, false},
      {{"--scale", "0.25"}, 0.25, false, false},
      {{"--scale", "2.3684210526315788"}, 2.36842105263157, false, false},  // as a factor prints
      {{"--help"}, 0, false, true},
  };
  for (const Case& c : cases) {
    const TOptions o = Parse(c.args);
    // Streaming the argument count is the only thing that tells the cases apart in a failure
    // message. For example, a failing "--scale=2.16" row reports 1.
    EXPECT_EQ(o.scale, c.scale) << c.args.size();
    EXPECT_EQ(o.fullscreen, c.fullscreen) << c.args.size();
    EXPECT_EQ(o.help, c.help) << c.args.size();
  }
}

// The accepted range is 0.25 to 16 inclusive, so 0, 0.2 and 16.5 are refused. So are a comma, a
// sign, an exponent, nan, an empty value after '=' and a digit string too long for any number.
// Each of these gets the same message, which quotes the raw text. A bare --scale with nothing
// after it gets the "needs a number" message instead.
TEST(Options, AMistakeIsNamedInTheError) {
  struct Case {
    std::vector<const char*> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--no-such-option"}, "unknown option --no-such-option"},
      {{"-f"}, "unknown option -f"},
      {{"--scale"}, "--scale needs a number"},
      {{"--scale", "0"}, "--scale takes a factor from 0.25 to 16, such as 1.5, not \"0\""},
      {{"--scale", "0.2"}, "--scale takes a factor from 0.25 to 16, such as 1.5, not \"0.2\""},
      {{"--scale", "16.5"}, "--scale takes a factor from 0.25 to 16, such as 1.5, not \"16.5\""},
      {{"--scale", "2x"}, "--scale takes a factor from 0.25 to 16, such as 1.5, not \"2x\""},
      {{"--scale", "1,5"}, "--scale takes a factor from 0.25 to 16, such as 1.5, not \"1,5\""},
      {{"--scale", "-2"}, "--scale takes a factor from 0.25 to 16, such as 1.5, not \"-2\""},
      {{"--scale", "2e0"}, "--scale takes a factor from 0.25 to 16, such as 1.5, not \"2e0\""},
      {{"--scale", "nan"}, "--scale takes a factor from 0.25 to 16, such as 1.5, not \"nan\""},
      {{"--scale="}, "--scale takes a factor from 0.25 to 16, such as 1.5, not \"\""},
      {{"--scale", "99999999999999999999"},
       "--scale takes a factor from 0.25 to 16, such as 1.5, not \"99999999999999999999\""},
  };
  // A case that returns normally is recorded as a failure naming the message it should have
  // thrown. Any exception other than EUsage escapes the catch and fails the test.
  for (const Case& c : cases) {
    try {
      Parse(c.args);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const EUsage& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace app
