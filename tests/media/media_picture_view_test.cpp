// The picture control on real tables and the real image library: loading on
// every record change, recognition, decoding failures, the keyboard and the
// clipboard, and writing a changed picture back.
#include "media/picture_view.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <utility>

#include "dataset/database_error.h"
#include "dataset/field.h"
#include "media/packed_dib.h"
#include "tests/dataset/memory_data_set.h"
#include "tests/engine/rewriter_process.h"
#include "tests/media/media_fixture.h"
#include "tests/media/picture_fixtures.h"
#include "toolkit/cursors.h"

namespace media::testing {
namespace {

using toolkit::TColor;

// Pure red and blue differ in every channel. After a lossy JPEG round trip they still fall within
// the tolerance of 60 used further down.
constexpr TColor kRed{255, 0, 0};
constexpr TColor kBlue{0, 0, 255};

// A PNG whose chunks are whole but whose compressed pixels are garbage: the
// probe names it, the reader fails.
TBytes CorruptPng() {
  // The pixel values vary with x and y, so the compressed stream is not trivially short and there
  // are enough bytes after the IDAT tag to overwrite.
  TBytes png = MakePng(40, 30, [](int x, int y) {
    return TColor{static_cast<std::uint8_t>(x * 37 + y), static_cast<std::uint8_t>(y * 91), 7};
  });
  const std::string text(png.begin(), png.end());
  // `idat` is the position of the chunk's four-letter type. Its data starts four bytes later.
  const std::size_t idat = text.find("IDAT");
  // Starts at idat + 6, skipping the type and the two-byte zlib header that opens the data. It
  // overwrites with 0xFF up to idat + 60 or the end of the buffer, whichever comes first. The
  // chunk lengths stay as they were, so recognition still reads the PNG header.
  for (std::size_t i = idat + 6; i < idat + 60 && i < png.size(); ++i) png[i] = 0xFF;
  return png;
}

// Each test gets one picture control named DBPictureView1 on the fixture's form. It also gets two
// counters fed by the control's change and finished-load callbacks, which the tests compare after
// each data move.
class PictureViewTest : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    view = &form->Add<TDBPictureView>("DBPictureView1");
    // The bounds cover the point (20, 20), which the mouse and keyboard tests click on.
    view->SetBounds(8, 0, 265, 145);
    view->OnPictureChanged = [this] { ++pictureChanges; };
    view->OnFinishedLoadSave = [this] { ++finishedLoads; };
  }
  // Counts start once the field is named: naming it is a data change too.
  void Bind(TBoundTable& t, const std::string& field = "Graphic") {
    view->SetDataField(field);
    ResetCounts();
    // Attaching the source loads the current record straight away when AutoDisplay is on. So after
    // Bind, finishedLoads is 1 and the picture is already decoded.
    view->SetDataSource(&t.source);
  }
  void ResetCounts() { pictureChanges = finishedLoads = 0; }
  // Reads the decoded bitmap, not the screen, so it does not depend on Center, Stretch or
  // scrolling.
  TColor PicturePixel(int x, int y) { return view->Picture().Bitmap()->Canvas().Pixel(x, y); }

  TDBPictureView* view = nullptr;
  int pictureChanges = 0, finishedLoads = 0;
};

TEST_F(PictureViewTest, EveryRecordIsRecognisedAndDecoded) {
  MakeTable(dir, "Blend", "Graphic",
            {{"a", SolidPng(20, 10, kRed)},
             {"b", MakeBmp(8, 4, 24, [](int x, int) { return x < 4; })}});
  TBoundTable t(dir, "Blend");
  // Bind loads record "a", the 20×10 PNG.
  Bind(t);
  ASSERT_TRUE(view->Picture().HasBitmap());
  EXPECT_EQ(view->ContentKind(), "PNG");
  EXPECT_EQ(view->ContentInfo().FormatName, "PNG");
  EXPECT_EQ(view->ContentInfo().Width, 20);
  EXPECT_EQ(view->ContentInfo().Height, 10);
  EXPECT_EQ(view->Picture().Width(), 20);
  // Checking the bottom-right pixel (19, 9) shows the whole image was decoded, not only its first
  // rows.
  EXPECT_EQ(PicturePixel(19, 9), kRed);
  EXPECT_TRUE(view->PictureLoaded());
  EXPECT_EQ(finishedLoads, 1);

  // A move on the table reaches the control through its data link and loads the new record's blob
  // with no call to the view.
  t.table.Next();
  EXPECT_EQ(view->ContentKind(), "BMP");
  EXPECT_EQ(view->Picture().Width(), 8);
  // In the BMP predicate, true maps to black: x = 0 < 4 gives black at (0, 0), and x = 7 gives
  // white at (7, 3).
  EXPECT_EQ(PicturePixel(0, 0), toolkit::clBlack);
  EXPECT_EQ(PicturePixel(7, 3), toolkit::clWhite);
  EXPECT_EQ(finishedLoads, 2);
}

// The control clamps a requested page to the file's page count and writes the clamped number back
// into TiffPage.
TEST_F(PictureViewTest, ATiffPagePastTheLastShowsTheLastPage) {
  const struct {
    const char* what;
    std::vector<::fixtures::Picture> pages;
    int asked, shown, width;
  } cases[] = {
      {"one page, page 3 asked", {::fixtures::Quadrants(8, 6)}, 3, 1, 8},
      {"two pages, page 5 asked", {::fixtures::Quadrants(8, 6), ::fixtures::Quadrants(4, 2)}, 5, 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeTable(dir, "Blend", "Graphic", {{"a", ::fixtures::Tiff(c.pages)}});
    TBoundTable t(dir, "Blend");
    // Set before Bind so that the very first load already uses the requested page.
    view->TiffPage = static_cast<std::int16_t>(c.asked);
    Bind(t);
    ASSERT_TRUE(view->Picture().HasBitmap());
    EXPECT_EQ(view->TiffPage, c.shown);
    EXPECT_EQ(view->Picture().Width(), c.width);
    // Detaching lets the next case rebuild the table and bind again, starting from a fresh load.
    view->SetDataSource(nullptr);
  }
}

TEST_F(PictureViewTest, AGraphicHeaderInFrontOfTheBytesIsSkipped) {
  TBytes bmp = MakeBmp(6, 2, 24, [](int, int) { return true; });
  // Builds an eight-byte prefix: two 16-bit values followed by the 32-bit length of the BMP
  // appended after it.
  TBytes wrapped(8);
  Put16(wrapped, 0, 1);
  Put16(wrapped, 2, 256);
  Put32(wrapped, 4, static_cast<std::uint32_t>(bmp.size()));
  wrapped.insert(wrapped.end(), bmp.begin(), bmp.end());
  MakeTable(dir, "Blend", "Graphic", {{"a", wrapped}});
  TBoundTable t(dir, "Blend");
  Bind(t);
  // The kind is BMP, not unknown, so recognition looks past the prefix to the bytes behind it.
  EXPECT_EQ(view->ContentKind(), "BMP");
  ASSERT_TRUE(view->Picture().HasBitmap());
  EXPECT_EQ(view->Picture().Width(), 6);
}

TEST_F(PictureViewTest, FailedDecodeKeepsThePictureAndThrowsTheLibraryText) {
  MakeTable(dir, "Blend", "Graphic", {{"a", SolidPng(20, 10, kRed)}, {"b", CorruptPng()}});
  TBoundTable t(dir, "Blend");
  Bind(t);
  // A non-default cursor is set before the load so the test can tell whether the wait cursor is
  // replaced by what was there or by the default.
  toolkit::SetScreenCursor(toolkit::crHandPoint);
  // Clears the counts from loading record "a", so pictureChanges covers only the failing move.
  ResetCounts();

  // With no OnIlibError handler, the decode failure propagates out of Next as ErrorInvalid.
  // MessageOf captures its text.
  const std::string message = MessageOf<ErrorInvalid>([&] { t.table.Next(); });
  EXPECT_FALSE(message.empty());
  // The thrown text is the image library's own last error, not a message made up by the control.
  EXPECT_EQ(message, LastLibraryError().Text);
  EXPECT_EQ(view->ContentKind(), "PNG");
  ASSERT_TRUE(view->Picture().HasBitmap());
  EXPECT_EQ(view->Picture().Width(), 20) << "the previous picture stays";
  EXPECT_EQ(PicturePixel(0, 0), kRed);
  EXPECT_EQ(pictureChanges, 0);
  EXPECT_EQ(toolkit::ScreenCursor(), toolkit::crHandPoint) << "the wait cursor is put back";
  toolkit::SetScreenCursor(toolkit::crDefault);
}

TEST_F(PictureViewTest, WithAnErrorHandlerAFailedDecodeClearsThePicture) {
  MakeTable(dir, "Blend", "Graphic", {{"a", SolidPng(20, 10, kRed)}, {"b", CorruptPng()}});
  TBoundTable t(dir, "Blend");
  std::vector<std::pair<std::uint16_t, std::string>> errors;
  // Once a handler is set, the failure is reported through it and no exception leaves Next.
  view->OnIlibError = [&](std::uint16_t code, const std::string& text, const char* textZ) {
    // The handler receives the same text twice, once as a string and once as a C string.
    EXPECT_STREQ(textZ, text.c_str());
    errors.emplace_back(code, text);
  };
  Bind(t);
  ResetCounts();
  t.table.Next();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, LastLibraryError().Code);
  EXPECT_EQ(errors[0].second, LastLibraryError().Text);
  // Unlike the throwing case, the old picture is cleared, which counts as one picture change.
  EXPECT_FALSE(view->Picture().HasGraphic());
  EXPECT_EQ(pictureChanges, 1);
  EXPECT_EQ(finishedLoads, 1) << "the load finishes normally";
}

TEST_F(PictureViewTest, ANullBlobClearsThePictureWithoutAnError) {
  MakeTable(dir, "Blend", "Graphic", {{"a", SolidPng(20, 10, kRed)}, {"b", std::nullopt}});
  TBoundTable t(dir, "Blend");
  Bind(t);
  ResetCounts();
  t.table.Next();
  // Record "b" was stored with std::nullopt, which the table reads back as a null field.
  ASSERT_TRUE(t.table.FieldByName("Graphic").IsNull());
  EXPECT_FALSE(view->Picture().HasGraphic());
  EXPECT_TRUE(view->PictureLoaded());
  EXPECT_EQ(pictureChanges, 1);
  // The null path clears the picture and marks it loaded, but never calls OnFinishedLoadSave.
  EXPECT_EQ(finishedLoads, 0) << "a null blob does not finish a load";
  EXPECT_TRUE(view->ContentInfo().FormatName.empty());
}

// The tables store an empty blob as null, so an in-memory dataset holds one.
TEST_F(PictureViewTest, AnEmptyBlobIsReportedAsNoTemporaryMemory) {
  // The memory dataset keeps a zero-length blob as a non-null value, which a ledger table cannot
  // hold.
  dataset::testing::TMemoryDataSet data({{"Name", dataset::ftString, 10}, {"Graphic", dataset::ftBlob, 0}},
                                        {{std::string("a"), TBytes{}}});
  data.Open();
  dataset::TDataSource source(&data);
  ASSERT_FALSE(data.FieldByName("Graphic").IsNull());
  view->SetDataField("Graphic");
  // Binding throws this fixed text instead of decoding zero bytes.
  EXPECT_EQ(MessageOf<ErrorInvalid>([&] { view->SetDataSource(&source); }),
            "Error allocation Temporary blob memory");
  EXPECT_EQ(view->ContentInfo().FormatName, "Empty");
  // ContentInfo still reports the blob as "Empty" with a byte size of -1 after the throw.
  EXPECT_EQ(view->ContentInfo().ByteSize, -1);
  // Detaches before the local dataset and source go out of scope at the end of the test.
  view->SetDataSource(nullptr);
}

TEST_F(PictureViewTest, ASecondLoadWithoutADataChangeDoesNothing) {
  MakeTable(dir, "Blend", "Graphic", {{"a", SolidPng(20, 10, kRed)}});
  TBoundTable t(dir, "Blend");
  Bind(t);
  ResetCounts();
  int clicks = 0;
  // Counts clicks to check that the release ending a double click does not also fire OnClick.
  view->OnClick = [&] { ++clicks; };
  // Enter and a double click both load again; neither replaces the picture.
  form->MouseDown(toolkit::TMouseButton::mbLeft, 20, 20, toolkit::ssDouble);
  form->MouseUp(toolkit::TMouseButton::mbLeft, 20, 20, 0);
  EXPECT_EQ(clicks, 0) << "the release ending a double click is no click";
  toolkit::TKey enter = toolkit::VK_RETURN;
  // Enter reloads the blob too.
  view->KeyDown(enter, 0);
  // An explicit load is the third reload. Each of the three finishes, but none changes the
  // picture, because the data has not changed since the last load.
  view->LoadBlobContent();
  EXPECT_EQ(pictureChanges, 0);
  EXPECT_EQ(finishedLoads, 3);

  // Escape announces the record again, which loads it afresh.
  toolkit::TKey escape = toolkit::VK_ESCAPE;
  // Escape announces the record again, so the data change makes the next load replace the picture.
  view->KeyDown(escape, 0);
  EXPECT_EQ(pictureChanges, 1);
  EXPECT_EQ(finishedLoads, 4);
}

TEST_F(PictureViewTest, WithoutAutoDisplayOnlyAnExplicitLoadReadsTheBlob) {
  MakeTable(dir, "Blend", "Graphic", {{"a", SolidPng(20, 10, kRed)}});
  TBoundTable t(dir, "Blend");
  // Set before Bind, so binding does not read the blob at all.
  view->SetAutoDisplay(false);
  Bind(t);
  EXPECT_FALSE(view->PictureLoaded());
  EXPECT_FALSE(view->Picture().HasGraphic());
  // A double click loads it: the second press, as the message loop gets it.
  form->Show();
  SDL_Event ev{};
  ev.type = SDL_MOUSEBUTTONDOWN;
  ev.button.windowID = form->WindowId();
  ev.button.button = SDL_BUTTON_LEFT;
  ev.button.state = SDL_PRESSED;
  // clicks = 2 makes this press the second of a double click, which is the explicit load when
  // AutoDisplay is off.
  ev.button.clicks = 2;
  ev.button.x = ev.button.y = 20;
  SDL_PushEvent(&ev);
  app.ProcessMessages();
  EXPECT_TRUE(view->PictureLoaded());
  EXPECT_TRUE(view->Picture().HasBitmap());

  // A data change forgets it; switching AutoDisplay on loads at once.
  t.table.Refresh();
  EXPECT_FALSE(view->PictureLoaded());
  // Switching AutoDisplay on while nothing is loaded loads right away, with no further data
  // change.
  view->SetAutoDisplay(true);
  EXPECT_TRUE(view->PictureLoaded());
}

TEST_F(PictureViewTest, RebindingTheDataSourceReloadsFromTheNewSource) {
  MakeTable(dir, "Blend", "Graphic", {{"a", SolidPng(20, 10, kRed)}});
  MakeTable(dir, "Conson", "Graphic", {{"a", SolidPng(30, 5, kBlue)}, {"b", SolidPng(7, 7, kRed)}});
  TBoundTable blend(dir, "Blend");
  TBoundTable conson(dir, "Conson");
  // Moves Conson to record "b", the 7×7 picture, so a reload from that source is told apart from
  // its first record (30×5) and from Blend (20×10).
  conson.table.Next();
  Bind(blend);
  ASSERT_EQ(view->Picture().Width(), 20);
  view->SetDataSource(&conson.source);
  EXPECT_EQ(view->Picture().Width(), 7) << "the new source's current record";
  // Moving the old source no longer reaches the control.
  ResetCounts();
  // A refresh on the old source would have finished a load if the control still listened to it.
  blend.table.Refresh();
  EXPECT_EQ(finishedLoads, 0);
}

TEST_F(PictureViewTest, ProgressReachesTheHandlerWithTheWaitCursorShowing) {
  MakeTable(dir, "Blend", "Graphic", {{"a", SolidPng(20, 10, kRed)}});
  TBoundTable t(dir, "Blend");
  std::vector<std::uint16_t> percents;
  std::vector<std::string> messages;
  std::vector<toolkit::TCursor> cursors;
  // The bool is the cancel flag. It is left alone here, so the decode runs to the end.
  view->OnProgress = [&](std::uint16_t percent, const std::string& message, bool&) {
    percents.push_back(percent);
    messages.push_back(message);
    cursors.push_back(toolkit::ScreenCursor());
  };
  Bind(t);
  ASSERT_GE(percents.size(), 2u);
  EXPECT_EQ(percents.front(), 0);
  // The first report (0 percent) arrives before the wait cursor is set. Later reports from the
  // decoder arrive with the hourglass showing.
  EXPECT_EQ(cursors.front(), toolkit::crDefault) << "the load reports 0 before decoding";
  EXPECT_EQ(messages.back(), "reading png stream");
  EXPECT_EQ(cursors.back(), toolkit::crHourGlass);
  // After the load, the cursor is back to the default it was before.
  EXPECT_EQ(toolkit::ScreenCursor(), toolkit::crDefault);
}

TEST_F(PictureViewTest, CancellingOrThrowingInTheProgressHandlerStopsTheDecode) {
  MakeTable(dir, "Blend", "Graphic", {{"a", SolidPng(20, 10, kRed)}});
  TBoundTable t(dir, "Blend");
  struct Case {
    const char* name;
    std::function<void(bool&)> handler;
    bool throwsHandlerError;
  };
  const Case cases[] = {
      {"cancel", [](bool& cancel) { cancel = true; }, false},
      {"throw", [](bool&) { throw std::runtime_error("stop"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    view->OnProgress = [&](std::uint16_t, const std::string&, bool& cancel) {
      // The first call is the load's own 0 report. Only calls from inside the decoder cancel or
      // throw.
      if (++calls > 1) c.handler(cancel);  // the load's own 0 goes through
    };
    // Detaching and naming the field again makes the next SetDataSource a fresh load for each
    // case.
    view->SetDataSource(nullptr);
    view->SetDataField("Graphic");
    bool handlerError = false;
    try {
      // A cancel may surface as ErrorInvalid, which is ignored here. A throw from the handler
      // reaches the caller unchanged as the runtime_error "stop".
      view->SetDataSource(&t.source);
    } catch (const ErrorInvalid&) {
    } catch (const std::runtime_error& e) {
      handlerError = std::string(e.what()) == "stop";
    }
    EXPECT_EQ(handlerError, c.throwsHandlerError);
    // In both cases the decode stops with no bitmap, and the wait cursor is put back.
    EXPECT_FALSE(view->Picture().HasBitmap());
    EXPECT_EQ(toolkit::ScreenCursor(), toolkit::crDefault);
  }
}

TEST_F(PictureViewTest, AMissingLibraryStopsLoaded) {
  // The first view's Loaded registers the library under its usual file name.
  view->Loaded();  // the real library registers
  auto& other = form->Add<TDBPictureView>("DBPictureView2");
  // The override applies to the Crde library id. It is cleared again before the assertion so that
  // later tests load the real file.
  TPictureLibrary::SetFileNameOverride(TPictureLibraryId::Crde, "libnowhere2000.so");
  const std::string message = MessageOf<ErrorInvalid>([&] { other.Loaded(); });
  TPictureLibrary::SetFileNameOverride(TPictureLibraryId::Crde, "");
  EXPECT_EQ(message, CantLoadMessage("libnowhere2000.so"));
}

TEST_F(PictureViewTest, PropertyDefaultsAndCheckedSetters) {
  EXPECT_EQ(view->ScrollbarWidth(), 12);
  EXPECT_EQ(view->GrabHandCursor(), 5);
  EXPECT_EQ(view->BlitMode(), sLight);
  EXPECT_EQ(view->BorderStyle(), bsSingle);
  EXPECT_EQ(view->ImageReadRes, lAutoMatic);
  EXPECT_EQ(view->BlobUpDate, bUpdateAsJPG);
  EXPECT_EQ(view->B_W_CopyFlags, FlagOf(C_DEL));
  EXPECT_EQ(view->PCDMode, pcd_BASE4);
  EXPECT_DOUBLE_EQ(view->Version(), 5.1);
  EXPECT_EQ(view->Color(), toolkit::clWindow);
  EXPECT_TRUE(view->TabStop);
  EXPECT_TRUE(view->AutoDisplay() && view->Center() && view->Scrolling() && view->ILUndo);
  EXPECT_FALSE(view->Stretch() || view->StretchRatio() || view->ShowScrollbars());
  EXPECT_EQ(view->JPegSaveQuality(), 25);
  EXPECT_EQ(view->JPegSaveSmooth(), 0);

  struct Case {
    int given, quality, smooth;
  };
  // Values 1 to 100 are kept as given. A value outside that range resets quality to 25 and smooth
  // to 5, not to the previous value: 100 then 0 gives 25 and 5. Note that smooth's default is 0,
  // not 5.
  for (const Case& c : {Case{1, 1, 1}, Case{100, 100, 100}, Case{0, 25, 5}, Case{101, 25, 5}, Case{-3, 25, 5}}) {
    view->SetJPegSaveQuality(c.given);
    view->SetJPegSaveSmooth(c.given);
    EXPECT_EQ(view->JPegSaveQuality(), c.quality) << c.given;
    EXPECT_EQ(view->JPegSaveSmooth(), c.smooth) << c.given;
  }

  const std::pair<TLoadResolution, int> depths[] = {{lColorVga, 0}, {lMonoChrome, 1}, {lColor16, 4},
                                                    {lColor256, 8}, {lColorTrue, 24}, {lAutoMatic, 24}};
  // lAutoMatic asks for 24 bits, like lColorTrue, and lColorVga asks for 0.
  for (auto [res, depth] : depths) {
    view->ImageReadRes = res;
    EXPECT_EQ(view->RequestedDepth(), depth) << res;
  }
}

TEST(UndoHistory, PushingShiftsTheSlotsAndDropsTheOldest) {
  TUndoHistory history;
  EXPECT_FALSE(history.Available);
  // Pushes bitmaps of widths 1 to 5, one at a time, each newest going into slot 0.
  for (int width = 1; width <= 5; ++width) {
    toolkit::TBitmap picture(width, 1);
    history.Push(&picture);
  }
  // Pushing nullptr still shifts the slots, leaving a width-0 bitmap in slot 0. The slots then
  // read 0, 5, 4, 3, and widths 1 and 2 no longer appear in the slots checked.
  history.Push(nullptr);
  EXPECT_TRUE(history.Available);
  const int widths[] = {0, 5, 4, 3};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(history.Slots[static_cast<std::size_t>(i)]->Width(), widths[i]) << i;
}

// Keys reach the focused control through the message loop.
class PictureKeyboardTest : public PictureViewTest {
 protected:
  // The key goes through SDL and the form's message loop, so it reaches whichever control has
  // focus rather than the view directly.
  void Press(SDL_Keycode sym, Uint16 mod) {
    SDL_Event ev{};
    ev.type = SDL_KEYDOWN;
    ev.key.windowID = form->WindowId();
    ev.key.keysym.sym = sym;
    ev.key.keysym.mod = mod;
    SDL_PushEvent(&ev);
    app.ProcessMessages();
  }
  void Focus() {
    form->Show();
    // A press and release at (20, 20), inside the view's bounds, gives the view focus.
    form->MouseDown(toolkit::TMouseButton::mbLeft, 20, 20, 0);
    form->MouseUp(toolkit::TMouseButton::mbLeft, 20, 20, 0);
    ASSERT_EQ(form->ActiveControl(), view);
  }
};

TEST_F(PictureKeyboardTest, CopyKeysPutThePictureOnTheClipboard) {
  MakeTable(dir, "Blend", "Graphic", {{"a", SolidPng(20, 10, kRed)}});
  TBoundTable t(dir, "Blend");
  Bind(t);
  Focus();
  // Ctrl+C and Ctrl+Insert both copy. The left and right Ctrl keys are each tried once.
  for (auto [sym, mod] : {std::pair{SDLK_c, KMOD_LCTRL}, std::pair{SDLK_INSERT, KMOD_RCTRL}}) {
    PictureClipboard().Dib.reset();
    Press(sym, static_cast<Uint16>(mod));
    ASSERT_TRUE(PictureClipboard().Dib) << SDL_GetKeyName(sym);
    toolkit::TBitmap pasted;
    // The clipboard holds a packed DIB. Converting it to a 24-bit bitmap checks both its size and
    // its colour.
    ASSERT_TRUE(DibToBitmap(PictureClipboard().Dib.get(), 24, false, nullptr, nullptr, pasted));
    EXPECT_EQ(pasted.Width(), 20);
    EXPECT_EQ(pasted.Canvas().Pixel(3, 3), kRed);
  }
  // Unmodified letters do nothing.
  PictureClipboard().Dib.reset();
  Press(SDLK_c, KMOD_NONE);
  EXPECT_FALSE(PictureClipboard().Dib);
  // No error was reported through the fixture while the keys were handled.
  EXPECT_TRUE(reports.empty());
}

TEST_F(PictureKeyboardTest, CutAndPasteLeaveATableThatCannotEditAsItIs) {
  MakeTable(dir, "Blend", "Graphic", {{"a", SolidPng(20, 10, kRed)}});
  MakeTable(dir, "Conson", "Graphic", {{"a", SolidPng(30, 5, kBlue)}});
  TBoundTable t(dir, "Blend");
  Bind(t);
  Focus();
  ResetCounts();
  // Ctrl+X and Shift+Delete both cut. On a table that cannot be edited, the cut still copies but
  // leaves the picture in place.
  Press(SDLK_x, KMOD_LCTRL);
  Press(SDLK_DELETE, KMOD_LSHIFT);
  ASSERT_TRUE(PictureClipboard().Dib) << "cut still copies";
  EXPECT_EQ(view->Picture().Width(), 20);

  {
    // Loads Conson's 30×5 blue picture into the clipboard through a short-lived binding. If it
    // were pasted, the picture would change from 20 wide.
    TBoundTable other(dir, "Conson");
    view->SetDataSource(&other.source);
    view->CopyToClipboard();
    // Rebinds to Blend before `other` is destroyed at the closing brace.
    view->SetDataSource(&t.source);
  }
  // Ctrl+V and Shift+Insert both paste. Neither does anything here, and the table stays in browse
  // state.
  Press(SDLK_v, KMOD_LCTRL);
  Press(SDLK_INSERT, KMOD_LSHIFT);
  EXPECT_EQ(view->Picture().Width(), 20) << "nothing is pasted";
  EXPECT_EQ(t.table.State(), dataset::dsBrowse);
  EXPECT_TRUE(reports.empty());
}

// An in-memory dataset that can be edited, so a pasted picture is written back.
class TEditableDataSet : public dataset::testing::TMemoryDataSet {
 public:
  using TMemoryDataSet::TMemoryDataSet;
  // Each override fakes just enough of an editable dataset for the data link to write the
  // control's picture back on Post.
  bool CanModify() const override { return true; }
  void Edit() override {
    SetTempState(dataset::dsEdit);
    DataEvent(dataset::deUpdateState);
  }
  void Post() override {
    // deUpdateRecord is sent while the state is still dsEdit. This lets the data link store the
    // picture through SetFieldData before the state returns to browse.
    DataEvent(dataset::deUpdateRecord);
    RestoreState(dataset::dsBrowse);
    DataEvent(dataset::deUpdateState);
  }
  void SetFieldData(dataset::TField& field, const dataset::TFieldData& value) override {
    // Writes go to `edited`, keyed by field number. Graphic is number 2, which the tests read back
    // with `edited.at(2)`.
    edited[field.FieldNo()] = value;
  }
  bool GetFieldData(const dataset::TField& field, dataset::TFieldData* value) override {
    auto it = edited.find(field.FieldNo());
    if (it == edited.end()) return TMemoryDataSet::GetFieldData(field, value);
    // A std::monostate written to a field stands for null. Returning false makes the field read as
    // null.
    if (std::holds_alternative<std::monostate>(it->second)) return false;
    if (value) *value = it->second;
    return true;
  }
  std::map<int, dataset::TFieldData> edited;
};

TEST_F(PictureViewTest, APastedPictureIsWrittenBackWhenTheDatasetPosts) {
  TEditableDataSet data({{"Name", dataset::ftString, 10}, {"Graphic", dataset::ftBlob, 0}},
                        {{std::string("a"), SolidPng(20, 10, kRed)}});
  data.Open();
  dataset::TDataSource source(&data);
  // PNG is chosen so the written bytes can be recognised and their width compared.
  view->BlobUpDate = bUpdateAsPNG;
  view->SetDataField("Graphic");
  view->SetDataSource(&source);
  ASSERT_EQ(view->Picture().Width(), 20);

  auto blue = std::make_unique<toolkit::TBitmap>(12, 6, kBlue);
  // Places a 12×6 blue picture on the clipboard directly, without copying from the view.
  PictureClipboard().Dib = BitmapToDib(blue.get());
  ResetCounts();
  view->PasteFromClipboard();
  // Pasting puts the dataset into edit and marks the link as modified, but writes nothing until
  // Post.
  EXPECT_EQ(data.State(), dataset::dsEdit);
  EXPECT_EQ(view->Picture().Width(), 12);
  EXPECT_EQ(pictureChanges, 1);
  EXPECT_TRUE(view->DataLink().Modified());
  // The picture replaced by the paste, 20 wide, is kept in the first undo slot.
  EXPECT_EQ(UndoHistory().Slots[0]->Width(), 20) << "the replaced picture is kept";

  // Post sends deUpdateRecord, which encodes the 12×6 picture as PNG into field 2.
  data.Post();
  const auto& bytes = std::get<std::vector<std::uint8_t>>(data.edited.at(2));
  TContentInfo written;
  EXPECT_EQ(RecognizeBytes(bytes, 1, written).Kind, "PNG");
  EXPECT_EQ(written.Width, 12);
  // After the write, the control recognises the new bytes. This is its one finished load since
  // ResetCounts.
  EXPECT_EQ(view->ContentInfo().FormatName, "PNG");
  EXPECT_EQ(finishedLoads, 1);

  // Cutting empties the picture, and posting makes the field null.
  view->CutToClipboard();
  EXPECT_FALSE(view->Picture().HasGraphic());
  data.Post();
  EXPECT_TRUE(data.FieldByName("Graphic").IsNull());
}

// Red on the left, blue on the right: two colours, so every format keeps them.
TBytes Halves(int w = 64, int h = 48) {
  // For the default 64×48, x < 32 is red. The two colours sit far apart, so each format's palette
  // or compression keeps them.
  return MakePng(w, h, [w](int x, int) { return x < w / 2 ? kRed : kBlue; });
}

// Compares each channel separately. A tolerance of 0 demands an exact match.
bool Near(TColor a, TColor b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Cut and paste on a table that can be edited, then a move to the next
// record, which posts: the field holds the picture in the chosen format, the
// control recognises it, and it reads back.
TEST_F(PictureViewTest, SavingBackWritesEveryFormatTheControlOffers) {
  const struct {
    TBlobUpDate format;
    const char* kind;
    const char* name;
    int tolerance;
  } cases[] = {
      {bUpdateAsJPG, "JPG", "JPEG", 60}, {bUpdateAsBMP, "BMP", "BMP", 0}, {bUpdateAsGIF, "GIF", "GIF", 0},
      {bUpdateAsPCX, "PCX", "PCX", 0},   {bUpdateAsTGA, "TGA", "TGA", 0}, {bUpdateAsPNG, "PNG", "PNG", 0},
      {bUpdateAsTIF, "TIF", "TIFF", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    TEditableDataSet data({{"Name", dataset::ftString, 10}, {"Graphic", dataset::ftBlob, 0}},
                          {{std::string("a"), Halves()}, {std::string("b"), SolidPng(8, 4, kBlue)}});
    data.Open();
    // A move posts the edit, as a table open for writing does.
    data.BeforeScroll = [](dataset::TDataSet& d) {
      if (d.State() == dataset::dsEdit) d.Post();
    };
    dataset::TDataSource source(&data);
    view->BlobUpDate = c.format;
    view->SetDataField("Graphic");
    view->SetDataSource(&source);
    ASSERT_EQ(view->Picture().Width(), 64);

    // The cut copies the picture and empties it. Pasting brings the same 64-wide picture back and
    // enters edit.
    view->CutToClipboard();
    EXPECT_FALSE(view->Picture().HasGraphic());
    view->PasteFromClipboard();
    ASSERT_EQ(view->Picture().Width(), 64);
    ASSERT_EQ(data.State(), dataset::dsEdit);
    data.Next();
    EXPECT_EQ(data.State(), dataset::dsBrowse);

    ASSERT_TRUE(data.edited.count(2));
    // Field 2 is Graphic, now holding the bytes in the chosen format instead of the original PNG.
    const auto& bytes = std::get<std::vector<std::uint8_t>>(data.edited.at(2));
    TContentInfo written;
    EXPECT_EQ(RecognizeBytes(bytes, 1, written).Kind, c.kind);
    EXPECT_EQ(written.FormatName, c.name);
    EXPECT_EQ(written.Width, 64);
    // The field as saved is what the control shows now.
    EXPECT_EQ(view->ContentInfo().FormatName, c.name);
    ASSERT_EQ(view->Picture().Width(), 64);
    // (2, 5) lies in the red half and (60, 40) in the blue half of the 64-wide picture.
    EXPECT_TRUE(Near(PicturePixel(2, 5), kRed, c.tolerance));
    EXPECT_TRUE(Near(PicturePixel(60, 40), kBlue, c.tolerance));
    view->SetDataSource(nullptr);
  }
}

// The buffer is the picture's block size and a fifth: a tiny picture's GIF,
// with its 256-colour table, does not fit, and that is the library's error.
TEST_F(PictureViewTest, AnEncodingThatDoesNotFitIsTheLibrarysError) {
  const TBytes original = Halves(20, 10);
  TEditableDataSet data({{"Name", dataset::ftString, 10}, {"Graphic", dataset::ftBlob, 0}},
                        {{std::string("a"), original}});
  data.Open();
  dataset::TDataSource source(&data);
  view->BlobUpDate = bUpdateAsGIF;
  view->SetDataField("Graphic");
  view->SetDataSource(&source);
  view->CopyToClipboard();
  // Copying and pasting the same picture is what puts the dataset into edit, so Post has something
  // to encode.
  view->PasteFromClipboard();
  try {
    data.Post();
    ADD_FAILURE() << "no error";
  } catch (const ErrorInvalid& e) {
    EXPECT_STREQ(e.what(), "Output buffer too small");
  }
  // The failed encoding leaves field 2 without a write.
  EXPECT_FALSE(data.edited.count(2)) << "the field keeps what it held";
  view->SetDataSource(nullptr);
}

TEST_F(PictureViewTest, SavingATiffBackAddsAPageWhenAskedTo) {
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append);
    TEditableDataSet data({{"Name", dataset::ftString, 10}, {"Graphic", dataset::ftBlob, 0}},
                          {{std::string("a"), Halves()}});
    data.Open();
    dataset::TDataSource source(&data);
    view->BlobUpDate = bUpdateAsTIF;
    // LZW compression is checked through FormatClass on the bytes that were written.
    view->TifSaveCompress = sLZW;
    view->TiffAppend = append;
    view->SetDataField("Graphic");
    view->SetDataSource(&source);
    // The first save turns the PNG into a TIFF; the second finds a TIFF there.
    view->CopyToClipboard();
    // The first save turns the PNG into a one-page TIFF. With TiffAppend set, the second save adds
    // a page to it (2 pages); without it, the second save replaces the file (1 page).
    for (int save = 0; save < 2; ++save) {
      view->PasteFromClipboard();
      data.Post();
    }
    const auto& bytes = std::get<std::vector<std::uint8_t>>(data.edited.at(2));
    TContentInfo written;
    ASSERT_EQ(RecognizeBytes(bytes, 1, written).Kind, "TIF");
    EXPECT_EQ(written.TiffPages, append ? 2 : 1);
    EXPECT_EQ(written.FormatClass, "LZW");
    view->SetDataSource(nullptr);
  }
}

// A TIFF the probe refuses (its first page's strip lies past the end) is
// still the field's: adding a page to it is refused, where a file of the one
// new page would lose both pages it holds. Without TiffAppend the new file
// replaces it, as it would any picture.
TEST_F(PictureViewTest, SavingOverATiffTheProbeRefusesAddsNoPageAndLosesNone) {
  TBytes broken = ::fixtures::Tiff({::fixtures::Quadrants(8, 6), ::fixtures::Quadrants(4, 4)});
  // Reads the little-endian 32-bit offset of the first page's directory from bytes 4 to 7 of the
  // TIFF header.
  const std::size_t firstPage = broken[4] | broken[5] << 8 | broken[6] << 16 | std::size_t{broken[7]} << 24;
  // Skips the directory's two-byte entry count and five 12-byte entries, then 8 bytes into the
  // sixth entry, which is its value field.
  const std::size_t stripOffset = firstPage + 2 + 5 * 12 + 8;
  // Byte +3 is the high byte of that little-endian value. Setting it to 0x7F makes the offset at
  // least 0x7F000000, far past the end of this small file.
  broken[stripOffset + 3] = 0x7F;
  for (const bool append : {true, false}) {
    SCOPED_TRACE(append);
    TEditableDataSet data({{"Name", dataset::ftString, 10}, {"Graphic", dataset::ftBlob, 0}},
                          {{std::string("a"), broken}});
    data.Open();
    dataset::TDataSource source(&data);
    std::vector<std::string> errors;
    view->OnIlibError = [&](std::uint16_t, const std::string& text, const char*) { errors.push_back(text); };
    view->BlobUpDate = bUpdateAsTIF;
    view->TiffAppend = append;
    view->SetDataField("Graphic");
    view->SetDataSource(&source);
    // The handler collects errors, so the failed load leaves the field's bytes alone instead of
    // throwing.
    ASSERT_EQ(errors.size(), 1u) << "the field's TIFF does not load";
    // Pastes a 64×48 blue picture so the save, when it succeeds, is told apart from both pages of
    // the broken TIFF.
    PictureClipboard().Dib = BitmapToDib(std::make_unique<toolkit::TBitmap>(64, 48, kBlue).get());
    view->PasteFromClipboard();
    data.Post();
    if (append) {
      ASSERT_GE(errors.size(), 2u) << "the save is refused";
      EXPECT_EQ(errors[1], "Truncated or corrupt TIFF data");
      EXPECT_FALSE(data.edited.count(2)) << "the field keeps what it held";
    } else {
      EXPECT_EQ(errors.size(), 1u);
      ASSERT_TRUE(data.edited.count(2));
      TContentInfo written;
      ASSERT_EQ(RecognizeBytes(std::get<std::vector<std::uint8_t>>(data.edited.at(2)), 1, written).Kind, "TIF");
      EXPECT_EQ(written.TiffPages, 1);
      EXPECT_EQ(written.Width, 64);
    }
    view->SetDataSource(nullptr);
  }
}

// Lets another process rewrite the table just before the next blob read.
class TTableWithHook : public ledger::TLedgerTable {
 public:
  std::vector<std::uint8_t> GetBlobFieldData(const dataset::TField& field) override {
    // std::exchange clears the hook before running it, so each hook fires on one blob read only.
    if (auto hook = std::exchange(beforeBlob, nullptr)) hook();
    return ledger::TLedgerTable::GetBlobFieldData(field);
  }
  std::function<void()> beforeBlob;
};

// The record the control moves to is rewritten in place, without its
// picture, between the control's look at the null flag and its blob read.
// The read shows the new record, and the control must show it as it is:
// empty, not the new record's empty blob decoded as the picture the old
// record's flag promised.
TEST_F(PictureViewTest, ARecordRewrittenWhileItsBlobIsReadIsShownAsItNowIs) {
  const TBytes red = SolidPng(20, 10, kRed);
  MakeTable(dir, "Blend", "Graphic", {{"a", red}, {"b", SolidPng(8, 4, kBlue)}});
  // The other process waits on the table's index file. When asked, it rebuilds Blend in place,
  // with record "b"'s picture now null.
  ledger::testing::TRewriterProcess writer(dir + "/Blend.IDX", [&](int) {
    MakeTable(dir, "Blend", "Graphic", {{"a", red}, {"b", std::nullopt}}, ledger::TBuildTarget::InPlace);
  });
  TTableWithHook table;
  table.SetDatabaseName(dir);
  table.SetTableName("Blend");
  table.Open();
  dataset::TDataSource source(&table);
  view->SetDataField("Graphic");
  view->SetDataSource(&source);
  ASSERT_EQ(view->ContentKind(), "PNG");

  // The hook runs after the move has looked at record "b"'s null flag and before the blob is read.
  // So the read sees the rewritten record.
  table.beforeBlob = [&] { EXPECT_EQ(writer.Rewrite(2), ledger::testing::TRewriterProcess::TOutcome::Rewritten); };
  // An empty message means Next threw nothing.
  EXPECT_EQ(MessageOf<std::exception>([&] { table.Next(); }), "");
  EXPECT_EQ(table.FieldByName("Name").AsString(), "b");
  EXPECT_TRUE(table.FieldByName("Graphic").IsNull());
  EXPECT_FALSE(view->Picture().HasBitmap());
  view->SetDataSource(nullptr);
  // Detach first, then check that the writer process ended without trouble.
  EXPECT_TRUE(writer.Finish());
}

}  // namespace
}  // namespace media::testing
