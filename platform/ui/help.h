// The help display: the program's help is an HTML file opened with the
// desktop's viewer. Tests replace the opener.
#pragma once

#include <functional>
#include <string>

namespace zem::ui {

// opener(path) -> true when the viewer was started; empty restores the
// desktop's opener.
void SetHelpOpener(std::function<bool(const std::string& path)> opener);

// Opens the help file (UTF-8 path) at an optional topic; false when the file
// does not exist or no viewer could be started.
bool ShowHelpFile(const std::string& path, const std::string& topic = std::string());

}  // namespace zem::ui
