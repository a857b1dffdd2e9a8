// The active elements of forms: elements that carry an action rather than a
// value. The timer is an invisible element whose action a record view runs
// at a fixed interval (interval x 100 ms, the interval in tenths of a second,
// 0..604800).
#pragma once

#include <cstdint>

#include "runtime/forms/maskelem.h"
#include "runtime/krlib/kraction.h"

namespace cvn {

// An element that runs an action when the user clicks it in a form view (the
// logo).
class TClickableElement {
 public:
  virtual ~TClickableElement() = default;
  // Null when it has none.
  virtual const TkrAction* GetClickAction() const = 0;
};

class TTimerElement : public TMaskElement {
 public:
  TTimerElement(TMaskPage* page, int32_t left, int32_t top, int32_t interval,
                const TkrAction& action);
  TTimerElement(const TTimerElement&) = default;

  TMaskElement* Clone() const override { return new TTimerElement(*this); }

  // The period of the record view's window timer.
  int32_t PeriodMs() const { return Interval * 100; }

  int32_t Interval = 0;
  TkrAction TimerAction{TkrAction::Text, nullptr};
};

}  // namespace cvn
