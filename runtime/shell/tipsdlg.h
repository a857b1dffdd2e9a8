// The tips box of the program's start: shown while the user's settings ask
// for tips at start ("Tips"/"BeimStart"), one tip a day, the next on request,
// and the check box that turns them off for the starts to come.
#pragma once

#include <functional>

class QWidget;

namespace cvn {

struct TControllerSettings;

// Shows the tips box beside the windows of the start (the user can go on
// working meanwhile). When the box closes with the check box changed, the
// setting is changed and saveSettings runs.
void ShowStartTips(QWidget* owner, TControllerSettings& settings,
                   std::function<void()> saveSettings);

}  // namespace cvn
