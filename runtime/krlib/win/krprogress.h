// The program-wide progress bar: a bar that fills a percentage of its width
// and prints the percentage. One bar at a time is registered as the primary
// bar that long engine operations drive; the cancel flag carries the user's
// wish to stop back to them.
#pragma once

#include <QColor>
#include <QWidget>

namespace cvn {

class TProgressBar : public QWidget {
 public:
  TProgressBar(QWidget* parent, int id, QColor color);
  int Id() const { return id_; }
  QColor Color() const { return color_; }
  // 0 to 100; other values are held at the nearer end.
  void SetValue(int percent);
  int Value() const { return value_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int id_;
  QColor color_;
  int value_ = 0;
};

// Registers the primary bar; null unregisters.
void SetPrimaryProgressBar(TProgressBar* bar);
TProgressBar* PrimaryProgressBar();
// 0 or 1.
void SetProgressCancelFlag(int flag);
int ProgressCancelFlag();

}  // namespace cvn
