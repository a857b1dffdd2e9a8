/*
 * Draws a percentage as a filled bar with the number on top, and keeps two program-wide values
 * that callers read back: the registered bar and the cancel flag.
 */
#include "runtime/krlib/win/krprogress.h"

#include <QPainter>
#include <QPointer>
#include <algorithm>

#include "platform/ui/gadgets.h"

namespace cvn {

namespace {
// A QPointer turns null when its bar is destroyed, so PrimaryProgressBar then returns null.
QPointer<TProgressBar> gPrimaryBar;
int gCancelFlag = 0;
}  // namespace

TProgressBar::TProgressBar(QWidget* parent, int id, QColor color)
    : QWidget(parent), id_(id), color_(color) {}

void TProgressBar::SetValue(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (percent == value_) return;
  value_ = percent;
  update();
}

void TProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRect whole = rect();
  painter.fillRect(whole, Qt::white);
  QRect filled = whole;
  // Integer division rounds down: 150 pixels at 33 percent fill 49.
  filled.setWidth(whole.width() * value_ / 100);
  painter.fillRect(filled, color_);
  painter.setPen(Qt::black);
  painter.drawText(whole, Qt::AlignCenter, QStringLiteral("%1%").arg(value_));
  zem::ui::DrawEdge(painter, whole, false);
}

void SetPrimaryProgressBar(TProgressBar* bar) {
  gPrimaryBar = bar;
}

TProgressBar* PrimaryProgressBar() {
  return gPrimaryBar;
}

void SetProgressCancelFlag(int flag) {
  gCancelFlag = flag;
}

int ProgressCancelFlag() {
  return gCancelFlag;
}

}  // namespace cvn
