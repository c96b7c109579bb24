/*
 * Base control behaviour plus the simple controls that paint themselves onto a canvas the form
 * passes in. A control keeps its bounds, visibility and cursor, and sends repaint requests, cursor
 * changes and focus to its owning form. Input methods call the optional handlers. Changes that can
 * move or resize a control invalidate before and after, so both the old and the new areas are
 * redrawn.
 */
#include "toolkit/controls.h"

#include "toolkit/form.h"

namespace toolkit {

TControl::TControl(TForm& owner, std::string name) : owner_(owner), name_(std::move(name)) {}

void TControl::SetBounds(int left, int top, int width, int height) {
  Invalidate();  // where it was
  bounds_ = Bounds(left, top, width, height);
  Invalidate();
}

void TControl::SetVisible(bool v) {
  // Setting the same value again causes no repaint.
  if (visible_ == v) return;
  visible_ = v;
  Invalidate();
}

void TControl::SetCursor(TCursor c) {
  cursor_ = c;
  owner_.CursorChanged(*this);
}

void TControl::Invalidate() {
  // Text drawn at a device scale may reach a pixel past the measured bounds.
  constexpr int kOverhang = 2;
  // Each side grows by 2 pixels: bounds (10,10,50,30) invalidate (8,8,52,32).
  owner_.InvalidateRect(Rect(bounds_.Left - kOverhang, bounds_.Top - kOverhang, bounds_.Right + kOverhang,
                             bounds_.Bottom + kOverhang));
}

bool TControl::Focused() const { return owner_.ActiveControl() == this; }

void TControl::SetFocus() { owner_.SetActiveControl(this); }

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // Each handler is optional; when it is unset the call does nothing.
  if (OnMouseDown) OnMouseDown(button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(button, shift, x, y);
}

void TControl::Click() {
  if (OnClick) OnClick();
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick();
}

void TControl::KeyDown(TKey& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(key, shift);
}

TImage::TImage(TForm& owner, std::string name) : TControl(owner, std::move(name)) {
  // Any drawing on the picture's canvas repaints the control.
  picture_.Canvas().OnChange = [this] { Invalidate(); };
}

void TImage::LoadPicture(const std::filesystem::path& file, int width, int height, TColor background) {
  picture_.LoadFromFile(file, width, height, background);
  // File and background are recorded after a successful load, so ScaleChanged can reload.
  file_ = file;
  background_ = background;
}

void TImage::ScaleChanged(double scale) {
  if (scale == picture_.Scale()) return;
  // A picture with no file has nothing to reload, so only its scale changes.
  if (file_.empty()) {
    picture_.SetScale(scale);
    return;
  }
  TBitmap fresh(0, 0, background_, scale);
  // The file is reloaded into a bitmap made at the new scale, keeping the current Width and
  // Height.
  fresh.LoadFromFile(file_, picture_.Width(), picture_.Height(), background_);
  picture_.Assign(fresh);
}

void TImage::Paint(TCanvas& target) {
  if (picture_.Empty()) return;
  // A picture shows as much of its bitmap as its bounds allow.
  TRect src = Bounds(0, 0, std::min(Width(), picture_.Width()), std::min(Height(), picture_.Height()));
  target.CopyRect(Bounds(Left(), Top(), src.Width(), src.Height()), picture_.Canvas(), src);
}

TLabel::TLabel(TForm& owner, std::string name) : TControl(owner, std::move(name)) {}

void TLabel::SetCaption(const std::string& caption) {
  Invalidate();  // the old text, which may have been longer
  caption_ = caption;
  AdjustSize();
  Invalidate();
}

void TLabel::SetFont(const TFont& f) {
  Invalidate();
  font_ = f;
  AdjustSize();
  Invalidate();
}

void TLabel::AdjustSize() {
  // Only Right and Bottom move, measured with a scratch canvas in the label's font; Left and Top
  // stay.
  if (!AutoSize) return;
  TCanvas measure;
  measure.Font = font_;
  TPoint extent = measure.TextExtent(caption_);
  bounds_.Right = bounds_.Left + extent.X;
  bounds_.Bottom = bounds_.Top + extent.Y;
}

void TLabel::Paint(TCanvas& target) {
  if (!Transparent) {
    target.Brush = {Color, TBrushStyle::bsSolid};
    target.FillRect(bounds_);
  }
  target.Font = font_;
  // A clear brush keeps a box from being drawn behind the glyphs, even when the background was
  // filled.
  target.Brush.Style = TBrushStyle::bsClear;
  target.TextOut(Left(), Top(), caption_);
}

void TPanel::Paint(TCanvas& target) {
  target.Brush = {Color, TBrushStyle::bsSolid};
  target.FillRect(bounds_);
}

void TListBox::Paint(TCanvas& target) {
  target.Brush = {clWindow, TBrushStyle::bsSolid};
  target.FillRect(bounds_);
  target.Pen.Color = clGray;
  target.MoveTo(Left(), bounds_.Bottom - 1);
  target.LineTo(Left(), Top());
  target.LineTo(bounds_.Right - 1, Top());
  target.Font = Font;
  target.Brush.Style = TBrushStyle::bsClear;
  // Items stack from Top+2, one "Ag" height apart. An item that starts at or below the bottom is
  // not drawn, but one starting just above it may extend past it.
  int lineHeight = target.TextHeight("Ag");
  int y = Top() + 2;
  for (const std::string& item : Items) {
    if (y >= bounds_.Bottom) break;
    target.TextOut(Left() + 2, y, item);
    y += lineHeight;
  }
}

}  // namespace toolkit
