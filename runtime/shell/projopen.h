// The base window's side of opening a project: the open loop with its
// password prompts and messages, the opening of each family's relation with
// its retries, and the message for a file that cannot be read. The base
// window calls these with its controller and itself as owner.
#pragma once

#include <cstdint>
#include <functional>

class QWidget;

namespace cvn {

class TZemFamily;
class TZemProjectController;

// The network set-up dialog on the controller's settings, run from a box:
// true when the user changed and stored them (OK).
using NetworkSetup = std::function<bool()>;

// Opens the project at path (the bound password first, then typed ones),
// each family's relation, the type model; the project file's directory
// becomes the current one. False when no project was loaded.
bool OpenProject(TZemProjectController& controller, QWidget* owner, const char* mainCaption,
                 const char* path, const NetworkSetup& setUpNetwork = {});
// Closes the project and opens the same path again.
bool ReopenProject(TZemProjectController& controller, QWidget* owner, const char* mainCaption);
// 0 or the engine's last code. A table another program holds: the box
// offers "Netzwerk einrichten..." (with setUpNetwork), and the relation is
// opened again with the settings made there.
int16_t OpenFamilyRelation(TZemProjectController& controller, QWidget* owner,
                           const char* mainCaption, TZemFamily* family,
                           const NetworkSetup& setUpNetwork = {});
// Nothing for 0; else the message of the code with the file's name, its
// directory and the kind text.
void ShowFileError(QWidget* owner, int16_t code, const char* kind, const char* path);

}  // namespace cvn
