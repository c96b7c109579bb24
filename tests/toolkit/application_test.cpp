/*
 * Tests for the application loop and its forms. Exceptions thrown by handlers, timers and posted
 * calls reach the reporter as error boxes, and the loop goes on afterwards. The first form created
 * is the main form, and closing it ends Run; Step runs one turn at a time and returns how long to
 * sleep. A reporter that calls BeginModal holds everything back and drops the input meant for its
 * box. Further tests check how a form's back buffer is drawn and presented at a window scale,
 * fitted with margins, repainted only where a control changed, and how taps, clicks and keys reach
 * controls.
 */
#include "toolkit/application.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <optional>
#include <stdexcept>
#include <vector>

#include "toolkit/form.h"
#include "tests/support/pointer_events.h"

namespace {

using namespace toolkit;

// A full stop is added only when the message's last byte is greater than '.'. So "Done." (equal)
// and "a-" ('-' lies just below '.') are left alone, and an empty message stays empty. The last
// case passes only if the bytes are compared as unsigned, because 0xA9 is negative as a signed
// char.
TEST(ErrorBoxText, AppendsAFullStopWhenTheLastCharacterSortsAfterIt) {
  struct Case {
    const char* message;
    const char* shown;
  };
  const Case cases[] = {
      {"Table not found", "Table not found."},
      {"Done.", "Done."},
      {"Why?", "Why?."},  // '?' sorts after '.'
      {"50%", "50%"},     // '%' sorts before it
      {"a-", "a-"},
      {"", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9."},  // bytes above ASCII sort after it too
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
}

// One box the reporter was asked to show, kept in the order the boxes came.
struct Reported {
  std::string caption, text;
};

// A 200 by 100 client area holding one red 50 by 50 image at 10,10. Client points 10 to 59 on each
// axis land on the image, so the tests click at 20,20 and test pixels there.
class TestForm : public TForm {
 public:
  explicit TestForm(Application& app) : TForm(app, "fTest") {
    SetClientSize(200, 100);
    auto& image = Add<TImage>("img");
    image.Picture().SetSize(50, 50, clRed);
    image.SetBounds(10, 10, 50, 50);
  }
};

using tamblo::testing::PushClick;

// Only a key-down is queued, with no key-up after it, so just OnKeyDown handlers see the key.
void PushKey(unsigned window, SDL_Keycode sym) {
  SDL_Event ev{};
  ev.type = SDL_KEYDOWN;
  ev.key.windowID = window;
  ev.key.state = SDL_PRESSED;
  ev.key.keysym.sym = sym;
  SDL_PushEvent(&ev);
}

class ApplicationTest : public ::testing::Test {
 protected:
  // Flushing first drops events an earlier test left in SDL's queue, so each test sees only what
  // it pushes. The reporter records each box instead of showing it.
  void SetUp() override {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    app.Title = "Tamblo";
    app.WindowScale = 1;  // window points are client points unless a test says otherwise
    app.SetReporter([this](const std::string& c, const std::string& t) { reports.push_back({c, t}); });
  }
  Application app;
  std::vector<Reported> reports;
};

// The click at 20,20 lands on the image, and its OnClick throws. Each round must add exactly one
// report, captioned with app.Title and with a full stop added, which shows the loop survived the
// previous throw. The release of that click must not reach OnMouseUp once OnClick has thrown.
TEST_F(ApplicationTest, HandlerExceptionIsReportedAndTheLoopGoesOn) {
  auto& form = app.CreateForm<TestForm>();
  int clicks = 0, releases = 0;
  auto& image = form.Find<TImage>("img");
  image.OnClick = [&] {
    ++clicks;
    throw std::runtime_error("The block fell off");
  };
  image.OnMouseUp = [&](TMouseButton, TShiftState, int, int) { ++releases; };
  form.Show();

  for (int round = 1; round <= 2; ++round) {
    PushClick(form.WindowId(), 20, 20);
    app.ProcessMessages();
    ASSERT_EQ(reports.size(), static_cast<size_t>(round));
    EXPECT_EQ(reports.back().caption, "Tamblo");
    EXPECT_EQ(reports.back().text, "The block fell off.");
  }
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(releases, 0) << "the rest of a failing handler is skipped";
}

// With a 1 ms interval, the 2 ms delay makes the timer due at the first ProcessMessages. It
// disables itself before throwing, so it reports once. The order of the reports shows the tick ran
// before the posted calls, and ranAfter shows that a posted call still runs after the one before
// it threw.
TEST_F(ApplicationTest, TimerAndPostedFailuresAreReportedToo) {
  auto& form = app.CreateForm<TestForm>();
  TTimer timer;
  timer.SetInterval(1);
  timer.OnTimer = [&] {
    timer.SetEnabled(false);
    throw std::runtime_error("tick");
  };
  timer.SetEnabled(true);
  bool ranAfter = false;
  app.Post([] { throw std::logic_error("posted"); });
  app.Post([&] { ranAfter = true; });
  form.Show();
  SDL_Delay(2);
  app.ProcessMessages();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].text, "tick.");
  EXPECT_EQ(reports[1].text, "posted.");
  EXPECT_TRUE(ranAfter);
}

// The second form is created only to show that it does not take over as main form. The close is
// posted so that it happens inside Run, which would otherwise not return. Showing the form again
// after the loop ended must not fire OnActivate a second time.
TEST_F(ApplicationTest, FirstFormIsMainAndClosingItEndsTheLoop) {
  auto& first = app.CreateForm<TestForm>();
  app.CreateForm<TestForm>();
  EXPECT_EQ(app.MainForm(), &first);
  int activations = 0;
  first.OnActivate = [&] { ++activations; };
  app.Post([&] { first.Close(); });
  app.Run();  // returns only once the main form closed
  EXPECT_TRUE(app.Terminated());
  EXPECT_EQ(activations, 1);
  first.Show();
  EXPECT_EQ(activations, 1) << "activation runs once";
}

// A browser's box does not block: the loop holds everything else back while
// it is up, as a modal box would, and carries on once it is closed. The keys
// and clicks that came meanwhile were meant for the box and are dropped.
TEST_F(ApplicationTest, ANonBlockingBoxHoldsTheLoopUntilItClosesAndDropsTheInputMeantForIt) {
  // The reporter opens a modal whose predicate reads boxUp. The test later clears boxUp to stand
  // for the user closing the box.
  bool boxUp = false;
  app.SetReporter([&](const std::string& c, const std::string& t) {
    reports.push_back({c, t});
    boxUp = true;
    app.BeginModal([&] { return boxUp; });
  });
  auto& form = app.CreateForm<TestForm>();
  int clicks = 0, ticks = 0;
  std::vector<TKey> keys;
  bool posted = false;
  form.Find<TImage>("img").OnClick = [&] { ++clicks; };
  form.OnKeyDown = [&](TKey& key, TShiftState) { keys.push_back(key); };
  TTimer timer;
  timer.SetInterval(1);
  timer.OnTimer = [&] { ++ticks; };
  form.Show();
  app.Post([] { throw std::runtime_error("The crane broke"); });
  app.Post([&] { posted = true; });
  app.ProcessMessages();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(posted) << "the call after the failing one ran behind the box";

  // The timer is enabled only after the box is up, and the delay makes it due. Each of the three
  // Steps must report that it is still modal and ask for the longest sleep, while no posted call,
  // click or tick runs.
  timer.SetEnabled(true);
  SDL_Delay(2);
  PushClick(form.WindowId(), 20, 20);
  PushKey(form.WindowId(), SDLK_RETURN);
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(app.InModal());
    EXPECT_EQ(app.Step(), std::optional<std::uint32_t>(Application::kLongestSleep)) << "a step waits too";
  }
  EXPECT_FALSE(posted);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(ticks, 0);

  // Clearing the predicate ends the modal at the next turn. The held posted call and the due tick
  // then run once, but the click and key queued while the box was up are dropped.
  boxUp = false;
  app.ProcessMessages();
  EXPECT_FALSE(app.InModal());
  EXPECT_TRUE(posted);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(clicks, 0) << "a click made while the box was up reached the game";
  EXPECT_TRUE(keys.empty()) << "a key pressed while the box was up reached the game";
  EXPECT_EQ(reports.size(), 1u);

  // The same input pushed after the box closed does arrive, so only input made while the box was
  // up was dropped.
  PushClick(form.WindowId(), 20, 20);
  PushKey(form.WindowId(), SDLK_RETURN);
  app.ProcessMessages();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(keys, std::vector<TKey>{VK_RETURN});
}

// The turns a browser's frames run: none without a main form, the main form
// shown by the first, no sleep while calls are posted, none after the end.
TEST_F(ApplicationTest, StepsRunTheLoopOneTurnAtATime) {
  // The first Step shows the main form and activates it. It returns 0 because the outer posted
  // call has posted another. The second Step runs that call and returns a sleep no longer than
  // kLongestSleep. With a 40 ms timer running, the sleep is cut to at most the time left before
  // its tick. After the main form closes, every further Step returns nullopt, and activation does
  // not repeat.
  EXPECT_EQ(app.Step(), std::nullopt) << "no main form to run";
  auto& form = app.CreateForm<TestForm>();
  int activations = 0;
  form.OnActivate = [&] { ++activations; };
  EXPECT_FALSE(form.Visible());
  bool ran = false;
  app.Post([&] { app.Post([&] { ran = true; }); });
  EXPECT_EQ(app.Step(), std::optional<std::uint32_t>(0)) << "a call is still posted";
  EXPECT_TRUE(form.Visible());
  EXPECT_EQ(activations, 1);
  EXPECT_FALSE(ran);
  const std::optional<std::uint32_t> idle = app.Step();
  EXPECT_TRUE(ran);
  ASSERT_TRUE(idle.has_value());
  EXPECT_LE(*idle, Application::kLongestSleep);

  TTimer timer;
  timer.SetInterval(40);
  timer.SetEnabled(true);
  const std::optional<std::uint32_t> toTick = app.Step();
  ASSERT_TRUE(toTick.has_value());
  EXPECT_LE(*toTick, 40u);

  app.Post([&] { form.Close(); });
  EXPECT_EQ(app.Step(), std::nullopt);
  EXPECT_EQ(app.Step(), std::nullopt);
  EXPECT_EQ(activations, 1);
}

// The panel is added after the image, so it is drawn above it. Form colour shows at 5,5, the image
// at 15,15 and the panel at 35,35. Hiding the panel uncovers the red image again after the next
// Update.
TEST_F(ApplicationTest, FormScreenShowsControlsInStackingOrder) {
  auto& form = app.CreateForm<TestForm>();
  form.Color = clAqua;
  auto& top = form.Add<TPanel>("panel");
  top.Color = clBlack;
  top.SetBounds(30, 30, 10, 10);
  form.Show();
  form.Update();
  const TCanvas& screen = form.Screen().Canvas();
  EXPECT_EQ(screen.Pixel(5, 5), clAqua);
  EXPECT_EQ(screen.Pixel(15, 15), clRed);
  EXPECT_EQ(screen.Pixel(35, 35), clBlack);
  top.SetVisible(false);
  form.Update();
  EXPECT_EQ(screen.Pixel(35, 35), clRed);
}

// Reads what was presented to the window, not the form's back buffer. It indexes the surface as
// 32-bit pixels, so a row is pitch / 4 pixels long.
TColor WindowPixel(const TForm& form, int x, int y) {
  SDL_Surface* s = SDL_GetWindowSurface(SDL_GetWindowFromID(form.WindowId()));
  const Uint32 value = static_cast<const Uint32*>(s->pixels)[y * (s->pitch / 4) + x];
  TColor c;
  SDL_GetRGB(value, s->format, &c.r, &c.g, &c.b);
  return c;
}

// The loop runs through whole and fractional scales. At each one, the window, the back buffer and
// the image's picture must all be sized in device pixels. The image's first and last device pixels
// must be red, and the pixels just outside must be button face.
TEST_F(ApplicationTest, AScaledWindowDrawsAtItsDevicePixelsAndItsPointerLandsOnTheLogicalPixel) {
  for (double scale : {1.0, 1.5, 2.0, 2.16}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    app.WindowScale = scale;
    TestForm form(app);
    int clicks = 0;
    form.Find<TImage>("img").OnClick = [&] { ++clicks; };
    form.Show();
    ASSERT_EQ(form.WindowScale(), scale);
    int w = 0, h = 0;
    SDL_GetWindowSize(SDL_GetWindowFromID(form.WindowId()), &w, &h);
    EXPECT_EQ(w, DevicePixel(200, scale));
    EXPECT_EQ(h, DevicePixel(100, scale));
    EXPECT_EQ(form.Screen().Surface()->w, w) << "the back buffer holds the window's pixels";
    EXPECT_EQ(form.Find<TImage>("img").Picture().Scale(), form.Presentation().scale);
    // The image spans client pixels 10 to 59, device pixels from where 10
    // begins to where 60 begins.
    const int left = DevicePixel(10, scale), right = DevicePixel(60, scale);
    EXPECT_EQ(WindowPixel(form, left, left), clRed);
    EXPECT_EQ(WindowPixel(form, left - 1, left - 1), clBtnFace);
    EXPECT_EQ(WindowPixel(form, right - 1, right - 1), clRed);
    EXPECT_EQ(WindowPixel(form, right, right), clBtnFace);
    struct Press {
      int x, y;
      bool clicks;
    };
    // Presses on the image's first and last device pixels must click it, and presses one device
    // pixel outside must not. The outside presses use client row 30, so they are level with the
    // middle of the image.
    const Press presses[] = {
        {left, left, true},
        {left - 1, DevicePixel(30, scale), false},
        {right - 1, right - 1, true},
        {right, DevicePixel(30, scale), false},
    };
    for (const Press& p : presses) {
      clicks = 0;
      PushClick(form.WindowId(), p.x, p.y);
      app.ProcessMessages();
      EXPECT_EQ(clicks, p.clicks ? 1 : 0) << "window point " << p.x << "," << p.y;
    }
  }
}

// In fullscreen the window covers the desktop width. The scale is FitScale of the 200 by 100
// client area to the screen, and the origin centres the scaled area, leaving margins in the form
// colour. ClientFromWindow must undo both the origin and the scale. Leaving fullscreen must
// restore a 200 by 100 window at scale 1.
TEST_F(ApplicationTest, FullscreenCentresTheLargestFactorOnTheFormColour) {
  app.WindowScale = 1;
  TestForm form(app);
  form.Color = clAqua;
  form.Show();
  form.SetFullscreen(true);
  app.ProcessMessages();
  form.Update();
  SDL_Surface* s = SDL_GetWindowSurface(SDL_GetWindowFromID(form.WindowId()));
  SDL_DisplayMode mode;
  ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &mode), 0);
  ASSERT_EQ(s->w, mode.w) << "the window covers the screen";
  const TPresentation& how = form.Presentation();
  EXPECT_DOUBLE_EQ(how.scale, FitScale(200, 100, mode.w, mode.h));
  EXPECT_EQ(how.origin, (TPoint{(mode.w - DevicePixel(200, how.scale)) / 2, (mode.h - DevicePixel(100, how.scale)) / 2}));
  EXPECT_EQ(WindowPixel(form, 0, 0), clAqua);
  EXPECT_EQ(WindowPixel(form, how.origin.X + DevicePixel(10, how.scale), how.origin.Y + DevicePixel(10, how.scale)), clRed);
  EXPECT_EQ(form.ClientFromWindow(how.origin.X + DevicePixel(10, how.scale), how.origin.Y), (TPoint{10, 0}));

  form.SetFullscreen(false);
  app.ProcessMessages();
  form.Update();
  int w = 0, h = 0;
  SDL_GetWindowSize(SDL_GetWindowFromID(form.WindowId()), &w, &h);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 100);
  EXPECT_EQ(form.Presentation().scale, 1);
}

// The window's size as handed over (a browser's canvas, or the real size of a
// window the video library misjudges) decides the scale everything is drawn at.
TEST_F(ApplicationTest, TheClientAreaFollowsTheWindowsRealSize) {
  // 600 by 300 fills the window exactly at 3. For 683 by 384, the width limits the scale: 683 /
  // 200 = 3.415 against 384 / 100 = 3.84, and the origin's Y is (384 − about 342) / 2 = 21. A
  // density of 0 keeps the previous one. For 100 by 100, 100 / 200 = 0.5 sets the scale, and the
  // origin's Y is (100 − 50) / 2 = 25.
  TestForm form(app);
  int resized = 0;
  form.OnResize = [&] { ++resized; };
  form.Show();
  ASSERT_EQ(form.Presentation().scale, 1);
  struct Case {
    int width, height;
    double ppi, scale;
    TPoint origin;
  };
  const Case cases[] = {
      {600, 300, 96, 3, {0, 0}},
      {683, 384, 135, 3.415, {0, 21}},
      {683, 384, 0, 3.415, {0, 21}},  // no density given: the last one stays
      {100, 100, 96, 0.5, {0, 25}},
  };
  // Counts the cases whose scale differs from the one before, starting from 1, because OnResize
  // must fire only for those. The third case repeats 3.415 and adds nothing.
  int changes = 0;
  double scale = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    form.SetWindowPixels(c.width, c.height, c.ppi);
    app.ProcessMessages();
    changes += c.scale != scale;
    scale = c.scale;
    EXPECT_DOUBLE_EQ(form.Presentation().scale, c.scale);
    EXPECT_EQ(form.Presentation().origin, c.origin);
    EXPECT_EQ(form.Screen().Surface()->w, DevicePixel(200, c.scale));
    EXPECT_EQ(form.Find<TImage>("img").Picture().Surface()->w, DevicePixel(50, c.scale));
    EXPECT_EQ(resized, changes) << "once for each change of scale";
    EXPECT_EQ(WindowPixel(form, c.origin.X + DevicePixel(30, c.scale), c.origin.Y + DevicePixel(30, c.scale)), clRed);
  }
  // 96 device pixels per inch divided by 25.4 millimetres per inch gives device pixels per
  // millimetre. At scale 0.5 each client pixel covers two device pixels, so that figure is divided
  // by 0.5.
  EXPECT_NEAR(form.ClientPixelsPerMillimetre(), 96 / 25.4 / 0.5, 1e-9);
}

// A change to one control paints and presents that control's part alone;
// a control that moves leaves no trace where it was; the margins and the rest
// of the window stay as they were until the whole is painted again.
TEST_F(ApplicationTest, AChangedControlRepaintsOnlyItsPartOfTheWindow) {
  // 450 by 150 gives min(450/200, 150/100) = 1.5. The client area is then drawn 300 wide, with
  // (450 − 300) / 2 = 75 left in each side margin. The label is placed at 100,60 so that its
  // caption has room to shrink later.
  TestForm form(app);
  form.Color = clAqua;
  TImage& image = form.Find<TImage>("img");
  auto& label = form.Add<TLabel>("words");
  label.SetBounds(100, 60, 10, 10);
  label.SetCaption("Tamblo");
  form.Show();
  form.SetWindowPixels(450, 150);  // 1.5, with margins left and right
  app.ProcessMessages();
  const TPresentation how = form.Presentation();
  ASSERT_EQ(how.scale, 1.5);
  ASSERT_EQ(how.origin, (TPoint{75, 0}));
  // Maps a client point to the window pixel that shows it, through the 75-pixel origin and scale
  // 1.5.
  auto at = [&](int x, int y) { return WindowPixel(form, how.origin.X + DevicePixel(x, 1.5), how.origin.Y + DevicePixel(y, 1.5)); };
  // Marks where nothing is to be painted: a stale pixel shows it was not.
  SDL_Surface* window = SDL_GetWindowSurface(SDL_GetWindowFromID(form.WindowId()));
  // Black squares are drawn straight onto the window: one over empty client area at 150,20 and one
  // in the left margin. A repaint limited to the changed control must leave both black.
  const SDL_Rect marks[] = {{how.origin.X + DevicePixel(150, 1.5), how.origin.Y + DevicePixel(20, 1.5), 3, 3},
                            {5, 5, 3, 3}};
  for (const SDL_Rect& m : marks) SDL_FillRect(window, &m, SDL_MapRGB(window->format, 0, 0, 0));
  const unsigned paints = form.PaintCount();

  image.Canvas().Brush.Color = {0, 0, 255};
  image.Canvas().FillRect(Rect(0, 0, 50, 50));
  app.ProcessMessages();
  EXPECT_EQ(form.PaintCount(), paints + 1);
  EXPECT_EQ(at(30, 30), (TColor{0, 0, 255}));
  EXPECT_EQ(at(150, 20), clBlack) << "a part the change did not touch was painted";
  EXPECT_EQ(WindowPixel(form, 5, 5), clBlack) << "the margin was painted";

  // Moving the image must clear its old place to the form colour. Shortening the caption must
  // clear the part of the back buffer the longer text covered, checked at 115,65.
  image.SetBounds(120, 10, 50, 50);
  label.SetCaption("T");
  app.ProcessMessages();
  EXPECT_EQ(at(30, 30), clAqua) << "the picture's old place";
  EXPECT_EQ(at(140, 30), (TColor{0, 0, 255}));
  EXPECT_EQ(form.Screen().Canvas().Pixel(115, 65), clAqua) << "the longer caption's end";

  form.Invalidate();
  app.ProcessMessages();
  EXPECT_EQ(WindowPixel(form, 5, 5), clAqua);
}

// A tap is a click, handled once: SDL's mouse events made from the touch are
// not a second one. A second finger does nothing.
TEST_F(ApplicationTest, ATapIsOneClickAndASecondFingerDoesNothing) {
  using tamblo::testing::PushButton;
  using tamblo::testing::PushFinger;
  // At scale 2 on a 400 by 200 window, the finger at 0.1, 0.3 lands on window pixel 40,60, which
  // is client point 20,30. That is 10,20 inside the image, matching the mouse events SDL pushes at
  // 40,60. The second finger at 0.6 lands on client x 120, inside "other", yet must produce
  // nothing. The slide to 0.4 ends at client 80, or 70 in the image, so it gives a touch-up but no
  // click.
  TestForm form(app);
  auto& other = form.Add<TImage>("other");
  other.Picture().SetSize(50, 50, clBlack);
  other.SetBounds(100, 10, 50, 50);
  std::vector<std::string> seen;
  TImage& image = form.Find<TImage>("img");
  image.OnClick = [&] { seen.push_back("click img"); };
  other.OnClick = [&] { seen.push_back("click other"); };
  image.OnMouseUp = [&](TMouseButton, TShiftState shift, int x, int y) {
    seen.push_back(std::string(shift & ssTouch ? "touch" : "mouse") + " up img at " + std::to_string(x) + "," +
                   std::to_string(y));
  };
  other.OnMouseDown = [&](TMouseButton, TShiftState, int, int) { seen.push_back("down other"); };
  form.Show();
  form.SetWindowPixels(400, 200);  // scale 2
  app.ProcessMessages();
  // Drops whatever showing and resizing left in the queue, so each case sees only the events it
  // pushes.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  const unsigned id = form.WindowId();
  struct Case {
    const char* what;
    std::function<void()> push;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"a tap, and the mouse events SDL makes of it",
       [&] {
         PushFinger(id, SDL_FINGERDOWN, 7, 0.1f, 0.3f);
         PushButton(id, SDL_MOUSEBUTTONDOWN, 40, 60, SDL_TOUCH_MOUSEID);
         PushFinger(id, SDL_FINGERUP, 7, 0.1f, 0.3f);
         PushButton(id, SDL_MOUSEBUTTONUP, 40, 60, SDL_TOUCH_MOUSEID);
       },
       {"click img", "touch up img at 10,20"}},
      {"a second finger on another picture while the first is down",
       [&] {
         PushFinger(id, SDL_FINGERDOWN, 1, 0.1f, 0.3f);
         PushFinger(id, SDL_FINGERDOWN, 2, 0.6f, 0.3f);
         PushFinger(id, SDL_FINGERUP, 2, 0.6f, 0.3f);
         PushFinger(id, SDL_FINGERMOTION, 2, 0.6f, 0.4f);
         PushFinger(id, SDL_FINGERUP, 1, 0.11f, 0.3f);
       },
       {"click img", "touch up img at 12,20"}},
      {"a finger that slides off the picture",
       [&] {
         PushFinger(id, SDL_FINGERDOWN, 3, 0.1f, 0.3f);
         PushFinger(id, SDL_FINGERMOTION, 3, 0.4f, 0.3f);
         PushFinger(id, SDL_FINGERUP, 3, 0.4f, 0.3f);
       },
       {"touch up img at 70,20"}},
      {"a mouse click still clicks", [&] { PushClick(id, 40, 60); }, {"click img", "mouse up img at 10,20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen.clear();
    c.push();
    app.ProcessMessages();
    EXPECT_EQ(seen, c.seen);
  }
}

// The form's OnKeyDown runs before the active control's handler. Setting the key to 0 there keeps
// F11 from the panel, while RETURN, left unchanged, reaches it.
TEST_F(ApplicationTest, TheFormSeesKeysFirstAndCanKeepThemFromTheActiveControl) {
  TestForm form(app);
  auto& panel = form.Add<TPanel>("panel");
  std::vector<TKey> controlKeys;
  panel.OnKeyDown = [&](TKey& key, TShiftState) { controlKeys.push_back(key); };
  form.SetActiveControl(&panel);
  form.OnKeyDown = [](TKey& key, TShiftState) {
    if (key == VK_F11) key = 0;
  };
  form.KeyDown(VK_F11, 0);
  form.KeyDown(VK_RETURN, 0);
  EXPECT_EQ(controlKeys, std::vector<TKey>{VK_RETURN});
}

}  // namespace
