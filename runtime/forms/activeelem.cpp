#include "runtime/forms/activeelem.h"

namespace cvn {

TTimerElement::TTimerElement(TMaskPage* page, int32_t left, int32_t top, int32_t interval,
                             const TkrAction& action)
    : TMaskElement(page, 0, left, top, left + 60, top + 60),
      Interval(interval),
      TimerAction(action) {
  TypeTag = etTimer;
}

}  // namespace cvn
