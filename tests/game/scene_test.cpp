// The scene as pixels, and the pointer over the letter blocks.

#include <SDL.h>
#include <gtest/gtest.h>

#include "tests/game/game_fixture.h"
#include "tests/support/pointer_events.h"

namespace game {
namespace {

using testing::TScriptedGame;
using toolkit::TBitmap;
using toolkit::TCanvas;

// Whether the scene shows `picture` opaquely with its top-left at x, y, as far
// as the scene reaches (the ground floor runs past its bottom edge).
bool Shows(const TCanvas& scene, const TBitmap& picture, int x, int y, int sceneHeight = 248) {
  for (int py = 0; py < picture.Height() && y + py < sceneHeight; ++py)
    for (int px = 0; px < picture.Width(); ++px)
      if (scene.Pixel(x + px, y + py) != picture.Canvas().Pixel(px, py)) return false;
  return true;
}

bool Aqua(const TCanvas& scene, int x, int y, int w, int h, int sceneHeight = 248) {
  for (int py = y; py < y + h && py < sceneHeight; ++py)
    for (int px = x; px < x + w; ++px)
      if (scene.Pixel(px, py) != toolkit::clAqua) return false;
  return true;
}

TEST(Scene, FloorsShowTheirGirdersAndGrowingFacades) {
  TScriptedGame game;
  TfWrdCnst& f = *game.form;
  const TCanvas& scene = f.imgWork->Canvas();
  const TBitmap& girder = f.Girder1->Picture();
  constexpr int kCells[] = {8, 72, 136, 200};
  struct Case {
    int level, facades, girders;
    // Per floor row (y 208, 144, 80, 16): 'F' facade of that floor, 'G' girder, '.' aqua.
    const char* rows[4];
  };
  const Case cases[] = {
      {1, 0, 1, {"GGGG", "....", "....", "...."}},  // the ground floor always shows four
      {2, 2, 3, {"FFGG", "GGG.", "....", "...."}},
      {3, 4, 1, {"FFFF", "FFFF", "G...", "...."}},
      {4, 1, 4, {"FFFF", "FFFF", "FGGG", "...."}},  // complete: no row above
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    f.FLevel = c.level;
    f.FFacadeCount = c.facades;
    f.FGirderCount = c.girders;
    f.FBlockCount = 0;
    f.FShownWord.clear();
    f.FHookX = 400;
    f.FHookY = 0;
    f.ComposeScene();
    for (int row = 0; row < 4; ++row) {
      const int y = 208 - 64 * row;
      for (int cell = 0; cell < 4; ++cell) {
        SCOPED_TRACE(::testing::Message() << "row " << row << " cell " << cell);
        const int x = kCells[cell];
        switch (c.rows[row][cell]) {
          case 'F': EXPECT_TRUE(Shows(scene, f.build[row]->Picture(), x, y)); break;
          case 'G': EXPECT_TRUE(Shows(scene, girder, x, y)); break;
          default: EXPECT_TRUE(Aqua(scene, x, std::max(y, 0), 64, 64 + std::min(y, 0))); break;
        }
      }
    }
  }
}

TEST(Scene, CableHookWordAndBlocks) {
  TScriptedGame game;
  TfWrdCnst& f = *game.form;
  game.Puzzle(kShortVowelMode, {0, 0, 1, 1, 1, 1, 1});
  f.FHookX = 100;
  f.FHookY = 50;
  f.FBlockX[2] = kPlacedX;
  f.ComposeScene();
  const TCanvas& scene = f.imgWork->Canvas();
  for (int y = 0; y < 50; ++y) EXPECT_EQ(scene.Pixel(103, y), toolkit::clBlack) << y;
  EXPECT_TRUE(Shows(scene, f.imgHook->Picture(), 100, 50));
  // The word and the offered blocks are drawn; the placed block is not.
  EXPECT_FALSE(Aqua(scene, f.FWordX, f.FWordY, 60, 30));
  EXPECT_FALSE(Aqua(scene, f.FBlockX[1], f.FBlockY[1], 20, 30));
  EXPECT_TRUE(Aqua(scene, 272 + 36, 180, 20, 30));
  // Shown in one copy: the visible scene is the composed one, top 246 rows.
  f.ShowScene();
  for (int y = 0; y < 246; y += 7)
    for (int x = 0; x < 481; x += 5) ASSERT_EQ(f.imgBack->Canvas().Pixel(x, y), scene.Pixel(x, y));
}

TEST(Pointer, AHandOverABlockButNotOnItsLeftOrTopEdge) {
  TScriptedGame game;
  TfWrdCnst& f = *game.form;
  game.Puzzle(kShortVowelMode, {0, 0, 1, 1, 1, 1, 1});
  f.ComposeScene();
  const int x = f.FBlockX[3], y = f.FBlockY[3];
  const toolkit::TPoint size = f.imgBack->Canvas().TextExtent(f.FBlockText[3]);
  struct Case {
    int x, y;
    toolkit::TCursor cursor;
  };
  const Case cases[] = {{x + 1, y + 1, toolkit::crHandPoint},
                        {x + size.X - 1, y + size.Y - 1, toolkit::crHandPoint},
                        {x, y + 5, toolkit::crArrow},
                        {x + 3, y, toolkit::crArrow},
                        {x + size.X, y + 5, toolkit::crArrow},
                        {x + 3, y + size.Y, toolkit::crArrow}};
  for (const Case& c : cases) {
    f.imgBackMouseMove(0, c.x, c.y);
    EXPECT_EQ(f.imgBack->Cursor(), c.cursor) << c.x - x << "," << c.y - y;
    EXPECT_EQ(f.BlockAt(c.x, c.y), c.cursor == toolkit::crHandPoint ? 3 : 0);
  }
  // During a sequence the pointer is an arrow and a release chooses nothing.
  f.FBuilding = true;
  f.imgBackMouseMove(0, x + 1, y + 1);
  EXPECT_EQ(f.imgBack->Cursor(), toolkit::crArrow);
  f.imgBackMouseUp(toolkit::TMouseButton::mbLeft, 0, x + 1, y + 1);
  EXPECT_EQ(f.FBlockColor[3], toolkit::clBlack);
  // A placed block shows no hand.
  f.FBuilding = false;
  f.FBlockX[3] = kPlacedX;
  f.imgBackMouseMove(0, kPlacedX + 1, y + 1);
  EXPECT_EQ(f.imgBack->Cursor(), toolkit::crArrow);
}

TEST(Pointer, AReleaseChoosesOnlyAShownUnplacedBlockInsideTheScene) {
  // "frog" as "__og" with blocks fr bl ck bl: slots 5 and 6 are not in use and
  // slot 5 starts at the scene's right edge.
  TScriptedGame game({{"Blend", {{"church"}, {"clock"}, {"frog"}}}});
  TfWrdCnst& f = *game.form;
  game.Puzzle(kBlendMode, {2, 0, 9, 0, 26, 0});
  f.ComposeScene();
  ASSERT_EQ(f.FBlockCount, 4);
  f.FBlockX[2] = kPlacedX;
  const int y = f.FBlockY[1] + 5;
  struct Case {
    const char* what;
    int x, y;
    int chosen;
  };
  // A drag keeps reporting to the scene, so a release anywhere reaches it.
  const Case cases[] = {
      {"on block 1", f.FBlockX[1] + 3, y, 1},
      {"just right of the scene, on unused slot 5", f.FBlockX[5] + 3, y, 0},
      {"far right, on unused slot 6", f.FBlockX[6] + 3, y, 0},
      {"left of the scene, on the placed block", kPlacedX + 3, y, 0},
      {"below the scene", f.FBlockX[1] + 3, f.imgBack->Height() + f.FBlockY[1], 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(f.BlockAt(c.x, c.y), c.chosen);
    f.imgBackMouseMove(0, c.x, c.y);
    EXPECT_EQ(f.imgBack->Cursor(), c.chosen ? toolkit::crHandPoint : toolkit::crArrow);
    f.imgBackMouseUp(toolkit::TMouseButton::mbLeft, 0, c.x, c.y);
    EXPECT_EQ(f.FRejecting || f.FPlacing ? f.FSelected : 0, c.chosen);
    f.FRejecting = f.FPlacing = false;
    f.Timer1->SetEnabled(false);
  }
}

using tamblo::testing::PushButton;
using tamblo::testing::PushClick;

TEST(Pointer, ADragFromTheSceneReleasedBesideItChoosesNothing) {
  TScriptedGame game({{"Blend", {{"church"}, {"clock"}, {"frog"}}}});
  TfWrdCnst& f = *game.form;
  f.OnActivate = nullptr;  // the puzzle is the test's own
  game.Puzzle(kBlendMode, {2, 0, 9, 0, 26, 0});
  game.app.WindowScale = 1;
  f.Show();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  const int top = f.imgBack->Top() + f.FBlockY[1] + 5;
  PushButton(f.WindowId(), SDL_MOUSEBUTTONDOWN, f.imgBack->Left() + 100, top);
  PushButton(f.WindowId(), SDL_MOUSEBUTTONUP, f.imgBack->Left() + f.FBlockX[5] + 3, top);
  game.app.ProcessMessages();
  EXPECT_FALSE(f.FRejecting || f.FPlacing) << "slot " << f.FSelected << " was chosen";
}


TEST(Pointer, AtEveryWindowScaleAClickFindsTheBlockItsLogicalPixelIsOn) {
  using toolkit::DevicePixel;
  for (double scale : {1.0, 1.5, 2.0, 2.16, 3.0}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    TScriptedGame game;
    TfWrdCnst& f = *game.form;
    game.app.WindowScale = scale;
    f.OnActivate = nullptr;  // the puzzle is the test's own
    game.Puzzle(kShortVowelMode, {0, 0, 1, 1, 1, 1, 1});
    f.Show();
    ASSERT_EQ(f.WindowScale(), scale);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // Block 3's rectangle in window pixels: its edges are strict in logical
    // pixels, so every window pixel of an edge's logical pixel misses.
    const int x = f.imgBack->Left() + f.FBlockX[3], y = f.imgBack->Top() + f.FBlockY[3];
    const toolkit::TPoint size = f.BlockExtent(3);
    auto at = [scale](int v) { return DevicePixel(v, scale); };
    struct Case {
      int x, y;
      bool hits;
    };
    const Case cases[] = {
        {at(x + 1), at(y + 1), true},
        {at(x + 1) - 1, at(y + 5), false},
        {at(x + 5), at(y + 1) - 1, false},
        {at(x + size.X) - 1, at(y + size.Y) - 1, true},
        {at(x + size.X), at(y + 5), false},
        {at(x + 5), at(y + size.Y), false},
    };
    for (const Case& c : cases) {
      PushClick(f.WindowId(), c.x, c.y);
      game.app.ProcessMessages();
      const bool hit = f.FRejecting || f.FPlacing;
      EXPECT_EQ(hit, c.hits) << "window point " << c.x - at(x) << "," << c.y - at(y)
                             << " from the block's corner";
      if (hit) {
        EXPECT_EQ(f.FSelected, 3);
      }
      f.FRejecting = f.FPlacing = false;
      f.Timer1->SetEnabled(false);
    }
  }
}

// A finger is wider than a pointer: a tap that misses every block still
// chooses the nearest shown, unplaced one when it lies within reach. A
// mouse click keeps the strict test.
TEST(Touch, ATapBesideTheBlocksChoosesTheNearestWithinReach) {
  TScriptedGame game;
  TfWrdCnst& f = *game.form;
  game.Puzzle(kShortVowelMode, {0, 0, 1, 1, 1, 1, 1});
  f.ComposeScene();
  ASSERT_GE(f.FBlockCount, 4);
  const double reach = kTouchReachMillimetres * f.ClientPixelsPerMillimetre();
  ASSERT_NEAR(reach, 7 * 96 / 25.4, 1e-9) << "a window not yet shown counts 96 pixels an inch";
  const toolkit::TPoint size3 = f.BlockExtent(3);
  const int left1 = f.FBlockX[1], left3 = f.FBlockX[3], right3 = left3 + size3.X, left4 = f.FBlockX[4];
  const int middle = f.FBlockY[3] + size3.Y / 2, below = f.FBlockY[3] + size3.Y;
  ASSERT_GT(left4 - right3, 4) << "the test needs a gap between blocks 3 and 4";
  const int gap = (right3 + left4) / 2;
  struct Case {
    const char* what;
    toolkit::TShiftState shift;
    int x, y;
    int chosen;
  };
  const Case cases[] = {
      {"on block 3", toolkit::ssTouch, left3 + 3, middle, 3},
      {"on block 3's left edge", toolkit::ssTouch, left3, middle, 3},
      {"in the gap, nearer block 3", toolkit::ssTouch, gap - 2, middle, 3},
      {"in the gap, nearer block 4", toolkit::ssTouch, gap + 2, middle, 4},
      {"just within reach left of block 1", toolkit::ssTouch, left1 - static_cast<int>(reach), middle, 1},
      {"just out of reach left of it", toolkit::ssTouch, left1 - static_cast<int>(reach) - 1, middle, 0},
      {"below block 3", toolkit::ssTouch, left3 + 3, below + 4, 3},
      {"a mouse click in the gap", 0, gap - 2, middle, 0},
      {"a mouse click on block 3", 0, left3 + 3, middle, 3},
      {"outside the scene", toolkit::ssTouch, f.imgBack->Width(), middle, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.imgBackMouseUp(toolkit::TMouseButton::mbLeft, c.shift, c.x, c.y);
    EXPECT_EQ(f.FRejecting || f.FPlacing ? f.FSelected : 0, c.chosen);
    f.FRejecting = f.FPlacing = false;
    f.Timer1->SetEnabled(false);
  }
  // A placed block has left its place: a tap where it stood never chooses it.
  const int stood2 = f.FBlockX[2] + 3;
  f.FBlockX[2] = kPlacedX;
  f.imgBackMouseUp(toolkit::TMouseButton::mbLeft, toolkit::ssTouch, stood2, middle);
  EXPECT_FALSE((f.FRejecting || f.FPlacing) && f.FSelected == 2);
  f.FRejecting = f.FPlacing = false;
  f.Timer1->SetEnabled(false);
  // While the crane moves a tap chooses nothing, near or on.
  f.FBuilding = true;
  f.imgBackMouseUp(toolkit::TMouseButton::mbLeft, toolkit::ssTouch, gap - 2, middle);
  EXPECT_FALSE(f.FRejecting || f.FPlacing);
}

// The same from a touch screen, at a factor that is not a whole number and a
// screen of known density: SDL's finger events, each tap handled once.
TEST(Touch, AFingerBesideABlockOnAScaledWindowChoosesItOnce) {
  TScriptedGame game;
  TfWrdCnst& f = *game.form;
  game.app.WindowScale = 1;
  f.OnActivate = nullptr;  // the puzzle is the test's own
  game.Puzzle(kShortVowelMode, {0, 0, 1, 1, 1, 1, 1});
  f.Show();
  // 1.5 device pixels a logical one, 144 of them an inch: 7 mm is 26 logical pixels.
  f.SetWindowPixels(948, 684, 144);
  game.app.ProcessMessages();
  ASSERT_EQ(f.Presentation().scale, 1.5);
  EXPECT_NEAR(kTouchReachMillimetres * f.ClientPixelsPerMillimetre(), 7 * 96 / 25.4, 1e-9);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  const int x = f.imgBack->Left() + f.FBlockX[3] + 3;
  const int y = f.imgBack->Top() + f.FBlockY[3] + f.BlockExtent(3).Y + 10;  // below the block
  const float fx = static_cast<float>(toolkit::DevicePixel(x, 1.5) + 0.5) / 948;
  const float fy = static_cast<float>(toolkit::DevicePixel(y, 1.5) + 0.5) / 684;
  tamblo::testing::PushFinger(f.WindowId(), SDL_FINGERDOWN, 5, fx, fy);
  PushButton(f.WindowId(), SDL_MOUSEBUTTONDOWN, toolkit::DevicePixel(x, 1.5), toolkit::DevicePixel(y, 1.5),
             SDL_TOUCH_MOUSEID);
  tamblo::testing::PushFinger(f.WindowId(), SDL_FINGERUP, 5, fx, fy);
  PushButton(f.WindowId(), SDL_MOUSEBUTTONUP, toolkit::DevicePixel(x, 1.5), toolkit::DevicePixel(y, 1.5),
             SDL_TOUCH_MOUSEID);
  int chosen = 0;
  for (int pass = 0; pass < 4; ++pass) {
    game.app.ProcessMessages();
    if (f.FRejecting || f.FPlacing) {
      ++chosen;
      EXPECT_EQ(f.FSelected, 3);
      f.FRejecting = f.FPlacing = false;
      f.Timer1->SetEnabled(false);
    }
  }
  EXPECT_EQ(chosen, 1);
}

}  // namespace
}  // namespace game
