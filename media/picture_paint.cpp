// TDBPictureView: painting, the layout setters, the scroll bars and the pointer.
#include <algorithm>

#include "dataset/field.h"
#include "media/picture_view.h"
#include "toolkit/application.h"
#include "toolkit/cursors.h"
#include "toolkit/form.h"

namespace media {
namespace {

using toolkit::Bounds;
using toolkit::TBrushStyle;
using toolkit::TCanvas;
using toolkit::TColor;
using toolkit::TRect;

// The layout's arithmetic drops fractions towards zero.
int Trunc(double v) { return static_cast<int>(v); }

// The solid brush is set first, since FillRect paints with whatever brush the canvas holds.
void Fill(TCanvas& c, const TRect& r, TColor color) {
  c.Brush = {color, TBrushStyle::bsSolid};
  c.FillRect(r);
}

// Fills `area` except where `hole` lies, as one region.
void FillAround(TCanvas& c, const TRect& area, const TRect& hole, TColor color) {
  // The overlap of hole and area; when they do not overlap at all the whole area is filled.
  const TRect in{std::max(area.Left, hole.Left), std::max(area.Top, hole.Top),
                 std::min(area.Right, hole.Right), std::min(area.Bottom, hole.Bottom)};
  if (in.Width() <= 0 || in.Height() <= 0) {
    Fill(c, area, color);
    return;
  }
  // Four strips: full-width above and below the overlap, then left and right of it between those
  // rows. A 100-square area with overlap 20..80 gives rows 0-20 and 80-100, then columns 0-20 and
  // 80-100 across the middle.
  Fill(c, {area.Left, area.Top, area.Right, in.Top}, color);
  Fill(c, {area.Left, in.Bottom, area.Right, area.Bottom}, color);
  Fill(c, {area.Left, in.Top, in.Left, in.Bottom}, color);
  Fill(c, {in.Right, in.Top, area.Right, in.Bottom}, color);
}

// Cut to at most `limit` bytes without splitting a character.
std::string CutText(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

// Inside size without the border on both sides, clamped at 0.
int TDBPictureView::ClientWidth() const { return std::max(Width() - 2 * Border(), 0); }
int TDBPictureView::ClientHeight() const { return std::max(Height() - 2 * Border(), 0); }

toolkit::TStretchMode TDBPictureView::StretchMode() const {
  // Pictures of two or more bits always stretch colour on colour; only one-bit pictures, and those
  // of unknown depth (-1), follow the blit mode.
  if (info_.Bits >= 2) return toolkit::TStretchMode::smColorOnColor;
  switch (blitMode_) {
    case sDark: return toolkit::TStretchMode::smBlackOnWhite;
    case sLightest: return toolkit::TStretchMode::smWhiteOnBlack;
    case sLight: break;
  }
  return toolkit::TStretchMode::smColorOnColor;
}

bool TDBPictureView::ZoomedLargerThanControl() const {
  const toolkit::TBitmap* bitmap = picture_.Bitmap();
  if (!bitmap) return false;
  // Compared with the outer size, border included, as the scrolling layout does. It does not look
  // at stretch_; each caller tests that itself.
  return Trunc(bitmap->Width() * zoom_) > Width() || Trunc(bitmap->Height() * zoom_) > Height();
}

// ---- painting ----

void TDBPictureView::Paint(toolkit::TCanvas& target) {
  const int cw = ClientWidth(), ch = ClientHeight();
  // Drawn at the target's scale, so the picture is resampled once, straight
  // to the screen's resolution.
  if (client_.Width() != cw || client_.Height() != ch || client_.Scale() != target.Scale())
    client_.SetSize(cw, ch, color_, target.Scale());
  // A failing handler or annotation layer must not stop the rest of the form painting.
  try {
    // Painting goes to the off-screen client_ buffer, which is then drawn inside the border in one
    // step.
    PaintClient(client_.Canvas());
  } catch (...) {
    // The exception goes to the application's handler, and the buffer, however far it got, is
    // still drawn below.
    Owner().App().HandleException(std::current_exception());
  }
  if (Border()) {
    target.Brush = {toolkit::clWindowFrame, TBrushStyle::bsSolid};
    // The frame is drawn on the control's own bounds in the target's coordinates, with the buffer
    // inside it.
    target.FrameRect(bounds_);
  }
  target.Draw(Left() + Border(), Top() + Border(), client_);
}

void TDBPictureView::PaintClient(TCanvas& c) {
  // Icons and metafiles go to PaintSimple, which uses the picture's own size and never zooms or
  // scrolls.
  if (info_.FormatName == "ICO" || info_.FormatName == "WMF") {
    PaintSimple(c);
    return;
  }
  const TRect client = Bounds(0, 0, ClientWidth(), ClientHeight());
  c.Brush = {brushColor_, TBrushStyle::bsSolid};
  const toolkit::TBitmap* bitmap = picture_.Bitmap();
  // Before any load, the field's label is shown in place of a picture.
  if (!pictureLoaded_) {
    Fill(c, client, color_);
    DrawCaption(c);
  } else if (stretch_) {
    if (bitmap && !bitmap->Empty()) {
      // The whole bitmap is squeezed into the client area, whatever its aspect ratio; OnPaintArea
      // gets 0, 0 and the bitmap's own width and height.
      c.StretchCopy(client, *bitmap, Bounds(0, 0, bitmap->Width(), bitmap->Height()), StretchMode());
      if (OnPaintArea) OnPaintArea(0, 0, bitmap->Width(), bitmap->Height());
      // Laying out here hides the bars, since stretch_ is on.
      LayoutScrollBars();
    } else {
      Fill(c, client, color_);
    }
  } else if (!stretchRatio_ && !scrolling_) {
    const int w = bitmap ? bitmap->Width() : 0, h = bitmap ? bitmap->Height() : 0;
    // Centring by half the difference: a 60-pixel bitmap in a 100-pixel client starts at 20, and a
    // bitmap wider than the client gets a negative offset and is cropped equally on both sides.
    const int x = center_ ? (client.Width() - w) / 2 : 0;
    const int y = center_ ? (client.Height() - h) / 2 : 0;
    if (bitmap) c.Draw(x, y, *bitmap);
    FillAround(c, client, Bounds(x, y, w, h), color_);
  } else {
    // Zoom-to-fit and scrolling share one path, since ratio mode only sets zoom_ and origin_.
    PaintScrolling(c);
  }
  // The text overlay goes over the picture, then the focus frame over both.
  if (!text_.empty()) DrawOverlay(c);
  DrawFocusFrame(c);
  if (OnPaint) OnPaint();
}

// Metafiles (and icons) take the plain path: no zoom, no scrolling.
void TDBPictureView::PaintSimple(TCanvas& c) {
  const TRect client = Bounds(0, 0, ClientWidth(), ClientHeight());
  // shown stays empty when nothing is drawn, so OnPaintArea then gets zeros.
  TRect shown{};
  auto drawGraphic = [&](const TRect& r) {
    if (const toolkit::TBitmap* bitmap = picture_.Bitmap())
      c.StretchCopy(r, *bitmap, Bounds(0, 0, bitmap->Width(), bitmap->Height()), StretchMode());
    else
      Fill(c, r, color_);  // a metafile shows as an empty area here
  };
  if (!pictureLoaded_) {
    Fill(c, client, color_);
    DrawCaption(c);
  } else if (stretch_ && picture_.HasGraphic()) {
    if (picture_.Empty()) {
      Fill(c, client, color_);
    } else {
      shown = client;
      drawGraphic(shown);
    }
  } else {
    const int w = picture_.Width(), h = picture_.Height();
    shown = Bounds(0, 0, w, h);
    if (center_) shown = Bounds((client.Width() - w) / 2, (client.Height() - h) / 2, w, h);
    if (!picture_.Empty()) drawGraphic(shown);
    FillAround(c, client, shown, color_);
  }
  DrawFocusFrame(c);
  if (!text_.empty()) DrawOverlay(c);
  // On this path OnPaintArea gets right and bottom edges, where PaintScrolling passes width and
  // height.
  if (OnPaintArea) OnPaintArea(shown.Left, shown.Top, shown.Right, shown.Bottom);
  if (OnPaint) OnPaint();
}

void TDBPictureView::PaintScrolling(TCanvas& c) {
  // Sizes are the control's outer ones, border included, as the layout always took them.
  const int W = Width(), H = Height();
  const toolkit::TBitmap* bitmap = picture_.Bitmap();
  const int w = bitmap ? bitmap->Width() : 0, h = bitmap ? bitmap->Height() : 0;
  const double z = zoom_;
  // Zoomed size, truncated: a 400 x 100 bitmap at zoom 1.5 is 600 x 150.
  const int zw = Trunc(w * z), zh = Trunc(h * z);
  int s = showScrollbars_ ? scrollbarWidth_ : 0;
  // wide and tall mean the zoomed picture overflows the control on that axis; the branches below
  // cut the source down to what fits.
  const bool wide = W < zw, tall = H < zh;
  centerOffset_ = {};
  TRect src, dst;
  // It fits both ways, so no bar takes room and the whole bitmap is scaled to its zoomed size.
  if (!wide && !tall) {
    s = 0;
    src = Bounds(0, 0, w, h);
    dst = Bounds(0, 0, zw, zh);
    if (center_) centerOffset_ = {(W - zw) / 2, (H - zh) / 2};
  } else if (wide && tall) {
    // Source size is the room left beside the bars divided by the zoom: W 200, bar 16 and zoom 2
    // show 92 source pixels across.
    src = Bounds(origin_.X, origin_.Y, Trunc((W - s) / z), Trunc((H - s) / z));
    dst = Bounds(0, 0, W - s, H - s);
  } else if (wide) {
    // With W 200, H 150, a 400 x 100 bitmap at zoom 1 and a 16-pixel bar, 184 source pixels show
    // across at full height, and centring puts them 25 down.
    src = Bounds(origin_.X, origin_.Y, Trunc((W - s) / z), h);
    dst = Bounds(0, 0, W - s, zh);
    if (center_) centerOffset_.Y = (H - zh) / 2;
  } else {
    src = Bounds(origin_.X, origin_.Y, w, Trunc((H - s) / z));
    dst = Bounds(0, 0, zw, H - s);
    if (center_) centerOffset_.X = (W - zw) / 2;
  }
  // centerOffset_ moves the destination and is also handed to the annotation layer, so its marks
  // line up with the picture.
  dst = Bounds(dst.Left + centerOffset_.X, dst.Top + centerOffset_.Y, dst.Width(), dst.Height());
  // The background fills the room beside the bars around the picture; the bars paint their own
  // strips.
  FillAround(c, Bounds(0, 0, W - s, H - s), dst, color_);
  if (bitmap) c.StretchCopy(dst, *bitmap, src, StretchMode());
  // The bar models are laid out before PaintScrollBars reads them.
  LayoutScrollBars();
  if (annotationRegistered_)
    DrawAnnotation(static_cast<TDBPictureView*>(this), z, origin_.X, origin_.Y, centerOffset_.X,
                   centerOffset_.Y, s);
  PaintScrollBars(c);
  if (OnPaintArea) OnPaintArea(dst.Left, dst.Top, dst.Width(), dst.Height());
}

void TDBPictureView::DrawCaption(TCanvas& c) {
  const dataset::TField* field = link_.Field();
  // The label comes from the linked field, or the control's name when no field is linked, in
  // parentheses and cut to 63 bytes.
  const std::string caption = CutText("(" + (field ? field->DisplayLabel() : Name()) + ")", 63);
  c.Font = font_;
  c.Brush = {color_, TBrushStyle::bsSolid};
  const toolkit::TPoint extent = c.TextExtent(caption);
  // Centred in the client area from the measured text size.
  c.TextOut((ClientWidth() - extent.X) / 2, (ClientHeight() - extent.Y) / 2, caption);
}

void TDBPictureView::DrawOverlay(TCanvas& c) {
  c.Font = font_;
  // A transparent overlay uses a clear brush, so the picture shows between the letters.
  c.Brush = {color_, textTransparent_ ? TBrushStyle::bsClear : TBrushStyle::bsSolid};
  if (textShadow_) {
    c.Font.Color = textShadowColor_;
    // The shadow is the same text two pixels right and down, drawn first so the main text covers
    // it.
    c.TextOut(textLeft_ + 2, textTop_ + 2, text_);
    c.Font.Color = font_.Color;
  }
  c.TextOut(textLeft_, textTop_, text_);
}

void TDBPictureView::DrawFocusFrame(TCanvas& c) {
  // The frame is drawn around the client area only while the control has the focus.
  if (!Focused()) return;
  c.Brush = {toolkit::clWindowFrame, TBrushStyle::bsSolid};
  c.FrameRect(Bounds(0, 0, ClientWidth(), ClientHeight()));
}

void TDBPictureView::PaintScrollBars(TCanvas& c) {
  for (const TScrollBarModel* bar : {&horz_, &vert_}) {
    if (!bar->Visible) continue;
    const TRect r = Bounds(bar->Left, bar->Top, bar->Width, bar->Height);
    Fill(c, r, toolkit::clBtnFace);
    // The thumb: a square sliding along the bar by position over range.
    const bool across = bar == &horz_;
    // The track is the bar's length less one thumb, a square as wide as the bar. With a 200-long
    // bar, width 16, range 0..216 and position 108, the thumb starts 92 pixels in.
    const int track = (across ? r.Width() : r.Height()) - scrollbarWidth_;
    // At least 1, so a bar whose Max equals Min does not divide by zero.
    const int range = std::max(bar->Max - bar->Min, 1);
    const int at = track > 0 ? track * (bar->Position - bar->Min) / range : 0;
    Fill(c, across ? Bounds(r.Left + at, r.Top, scrollbarWidth_, r.Height())
                   : Bounds(r.Left, r.Top + at, r.Width(), scrollbarWidth_),
         toolkit::clGray);
  }
  if (corner_.Visible)
    Fill(c, Bounds(corner_.Left, corner_.Top, corner_.Width, corner_.Height), toolkit::clBtnFace);
}

// ---- scroll bars ----

void TDBPictureView::LayoutScrollBars() {
  const toolkit::TBitmap* bitmap = picture_.Bitmap();
  // Bars show only when an unstretched bitmap overflows at its zoom and both scrolling and bar
  // display are on. Otherwise all three models are hidden with -1 geometry.
  const bool show = bitmap && !stretch_ && !stretchRatio_ && ZoomedLargerThanControl() &&
                    scrolling_ && showScrollbars_;
  if (!show) {
    for (TScrollBarModel* bar : {&horz_, &vert_, &corner_}) {
      bar->Left = bar->Top = bar->Width = bar->Height = -1;
      bar->Visible = bar->TabStop = false;
    }
    return;
  }
  const int W = Width(), H = Height(), s = scrollbarWidth_;
  const double z = zoom_;
  // The bars sit on the right and bottom edges inside the outer size, leaving the corner square
  // where they would cross.
  vert_.Left = W - s, vert_.Top = 1, vert_.Width = s, vert_.Height = H - s - 1;
  horz_.Left = 1, horz_.Top = H - s, horz_.Width = W - s - 1, horz_.Height = s;
  corner_.Left = W - s, corner_.Top = H - s, corner_.Width = corner_.Height = s;
  // Max is how far the zoomed picture overflows the room beside the bar: 400 wide at zoom 1 in a
  // 200-wide control with a 16-pixel bar gives 216.
  horz_.Max = std::max(0, Trunc(bitmap->Width() * z - W + s));
  // Position is the origin in zoomed pixels, capped at Max.
  horz_.Position = horz_.Max == 0 ? 0 : std::min(Trunc(origin_.X * z), horz_.Max);
  vert_.Max = std::max(0, Trunc(bitmap->Height() * z - H + s));
  vert_.Position = vert_.Max == 0 ? 0 : std::min(Trunc(origin_.Y * z), vert_.Max);
  for (TScrollBarModel* bar : {&horz_, &vert_, &corner_}) {
    bar->Visible = true;
    // The corner never takes the focus; the bars follow the control's TabStop.
    bar->TabStop = bar != &corner_ && TabStop;
  }
}

void TDBPictureView::ScrollBarMoved(bool horizontal, int position) {
  TScrollBarModel& bar = horizontal ? horz_ : vert_;
  // Clamped to Min..Max, a Max below Min counting as Min.
  bar.Position = std::clamp(position, bar.Min, std::max(bar.Min, bar.Max));
  (horizontal ? origin_.X : origin_.Y) = Trunc(bar.Position / zoom_);
  Invalidate();
}

// ---- layout setters ----

void TDBPictureView::SetCenter(bool value) {
  center_ = value;
  Invalidate();
}

void TDBPictureView::SetStretch(bool value) {
  stretch_ = value;
  // Together with SetStretchRatio, this keeps stretch and ratio mode from both being on.
  if (value) SetStretchRatio(false);
  Invalidate();
}

void TDBPictureView::SetStretchRatio(bool value) {
  // Setting the current value again returns here, so the saved zoom and origin are not
  // overwritten.
  if (value == stretchRatio_) return;
  stretchRatio_ = value;
  const toolkit::TBitmap* bitmap = picture_.Bitmap();
  // Turning on saves the zoom and origin and starts from the picture's corner. Turning off, or
  // turning on with no picture, puts the saved ones back.
  if (value && bitmap && !bitmap->Empty()) {
    savedZoom_ = zoom_;
    savedOrigin_ = origin_;
    origin_ = {};
    ComputeRatioZoom();
  } else {
    zoom_ = savedZoom_;
    origin_ = savedOrigin_;
  }
  if (value) stretch_ = false;
  Invalidate();
}

void TDBPictureView::ComputeRatioZoom() {
  const toolkit::TBitmap* bitmap = picture_.Bitmap();
  if (!bitmap || bitmap->Empty()) return;
  // The smaller ratio wins, so the whole picture fits: a 400 x 100 bitmap in a 200 x 100 control
  // gives min(1.0, 0.5) = 0.5.
  zoom_ = std::min(static_cast<double>(Height()) / bitmap->Height(),
                   static_cast<double>(Width()) / bitmap->Width());
}

void TDBPictureView::SetScrolling(bool value) {
  if (value == scrolling_) return;
  scrolling_ = value;
  // The bar models follow the mode; PictureChanged then marks the field modified and repaints.
  horz_.Enabled = vert_.Enabled = corner_.Enabled = value;
  LayoutScrollBars();
  PictureChanged();
}

void TDBPictureView::SetShowScrollbars(bool value) {
  if (value == showScrollbars_) return;
  const toolkit::TBitmap* bitmap = picture_.Bitmap();
  if (!value && bitmap) {
    // Pull the origin back so no empty strip shows where the bars were.
    const double z = zoom_;
    const int W = Width(), H = Height(), w = bitmap->Width(), h = bitmap->Height();
    if (Trunc(w * z) > W) {
      // d is the empty strip past the picture's right edge once the bar's room is given back. W
      // 200, width 400, zoom 1 and origin 250 give d = 50, and the origin moves to 199.
      const int d = Trunc(W - (w - origin_.X) * z);
      if (d > 0) origin_.X = Trunc(origin_.X - d / z) - 1;
    }
    if (Trunc(h * z) > H) {
      const int d = Trunc(H - (h - origin_.Y) * z);
      if (d > 0) origin_.Y = Trunc(origin_.Y - d / z) - 1;
    }
  }
  showScrollbars_ = value;
  LayoutScrollBars();
  PictureChanged();
}

void TDBPictureView::SetScrollbarWidth(int value) {
  scrollbarWidth_ = value;
  Invalidate();
}

void TDBPictureView::SetBlitMode(TBlitMode value) {
  blitMode_ = value;
  Invalidate();
}

void TDBPictureView::SetText(const std::string& value) {
  text_ = value;
  Invalidate();
}

void TDBPictureView::SetTextLeft(int value) {
  textLeft_ = value;
  Invalidate();
}

void TDBPictureView::SetTextTop(int value) {
  textTop_ = value;
  Invalidate();
}

void TDBPictureView::SetTextRotate(int value) {
  textRotate_ = value;
  Invalidate();
}

void TDBPictureView::SetTextShadow(bool value) {
  textShadow_ = value;
  Invalidate();
}

void TDBPictureView::SetTextShadowColor(toolkit::TColor value) {
  textShadowColor_ = value;
  Invalidate();
}

void TDBPictureView::SetTextTransParent(bool value) {
  textTransparent_ = value;
  Invalidate();
}

void TDBPictureView::SetBounds(int left, int top, int width, int height) {
  TControl::SetBounds(left, top, width, height);
  // Before Loaded only the bounds change, and the bar layout and ratio zoom wait.
  if (!loaded_) return;
  LayoutScrollBars();
  // Ratio mode refits the zoom to the new size.
  if (stretchRatio_) ComputeRatioZoom();
}

// ---- pointer ----

void TDBPictureView::MouseDown(toolkit::TMouseButton button, toolkit::TShiftState shift, int x,
                               int y) {
  if (button == toolkit::TMouseButton::mbLeft) {
    if (TabStop && CanFocus()) SetFocus();
    // Dragging the picture is off while annotations are edited or a rubber band is allowed.
    if (!EditAnnotat && !AllowRubberBand) {
      grab_.last = {x, y};
      // A grab starts only when the picture is unstretched and overflows the control. Both cursors
      // are saved so MouseUp can put them back.
      if (!grab_.active && !stretch_ && ZoomedLargerThanControl()) {
        grab_.active = true;
        grab_.controlCursor = Cursor();
        grab_.screenCursor = toolkit::ScreenCursor();
        SetCursor(grabHandCursor_);
        toolkit::SetScreenCursor(grabHandCursor_);
      }
    }
  }
  TControl::MouseDown(button, shift, x, y);
}

void TDBPictureView::MouseMove(toolkit::TShiftState shift, int x, int y) {
  if (grab_.active) {
    const toolkit::TBitmap* bitmap = picture_.Bitmap();
    if (bitmap) {
      const double z = zoom_;
      const int W = Width(), H = Height();
      // The room the bars take, by the same test LayoutScrollBars uses.
      const int s = scrolling_ && !stretch_ && !stretchRatio_ && ZoomedLargerThanControl() &&
                            showScrollbars_
                        ? scrollbarWidth_
                        : 0;
      // Picture pixels to move for a pointer movement; any movement moves at least one.
      auto step = [z](int last, int now) {
        // Pointer pixels become picture pixels: at zoom 4 a move of 8 is 2, and a move of 2 would
        // be 0 but counts as 1. Moving the pointer left raises the origin, so the picture follows
        // the hand.
        int d = Trunc((last - now) / z);
        if (d == 0 && last != now) d = last > now ? 1 : -1;
        return d;
      };
      auto place = [&](int origin, int size, int control) {
        const int zoomed = Trunc(size * z);
        // A negative origin, or a picture narrower than the control at this zoom, goes back to 0.
        if (origin < 0 || control > zoomed) return 0;
        // farthest stops the last picture column at the edge of the bar's room: width 400 in a
        // 200-wide control with bar 16 at zoom 1 gives 216.
        const int farthest = size - Trunc((control - s) / z);
        return std::min(origin, farthest);
      };
      origin_.X = place(origin_.X + step(grab_.last.X, x), bitmap->Width(), W);
      origin_.Y = place(origin_.Y + step(grab_.last.Y, y), bitmap->Height(), H);
    }
    grab_.last = {x, y};
    Invalidate();
    // The owner repaints at once, so the picture follows the pointer during the drag.
    Owner().Update();
  }
  TControl::MouseMove(shift, x, y);
}

void TDBPictureView::MouseUp(toolkit::TMouseButton button, toolkit::TShiftState shift, int x, int y) {
  // Only a left-button release ends a grab; the saved control and screen cursors are restored.
  if (button == toolkit::TMouseButton::mbLeft && grab_.active) {
    grab_.active = false;
    SetCursor(grab_.controlCursor);
    toolkit::SetScreenCursor(grab_.screenCursor);
  }
  TControl::MouseUp(button, shift, x, y);
}

void TDBPictureView::DblClick() {
  // Loads the field's content when it has not been loaded yet.
  LoadBlobContent();
  TControl::DblClick();
}

}  // namespace media
