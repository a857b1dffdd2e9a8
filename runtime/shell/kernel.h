// The runtime kernel's start: the application object under its name, the main
// MDI frame with that name as title (its client brings the tool and status
// bars), and the message loop until the frame is closed.
#pragma once

namespace cvn {

class TkrApplication;

// The application's name and the frame's title.
inline constexpr const char* kApplicationName = "CVN Runtime Kernel";

// Opens the main frame and runs the message loop; answers the loop's result
// (0 when the frame was closed).
int RunRuntimeKernel(TkrApplication& app);

}  // namespace cvn
