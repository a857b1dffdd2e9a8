/*
 * Opens a project and the database relations of its families, asking the user whenever the engine
 * refuses. OpenProject repeats the controller's Open until it succeeds, fails for a reason other
 * than a password, or the user cancels; then it hands each family to OpenFamilyRelation, which has
 * its own retry loop. Both read the sign of the result: 0 is success, and negative codes choose
 * the prompt or message. Typed passwords stay in local buffers across the retries and are
 * overwritten before the functions go on. Texts and paths are CP1252 here and become UTF-8 only
 * for file system calls.
 */
#include "runtime/shell/projopen.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/ui/messagebox.h"
#include "runtime/forms/zemmodule.h"
#include "runtime/krlib/krpath.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/krstrtab.h"
#include "runtime/krlib/krutil.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/zemdlgs.h"
#include "runtime/shell/projcntr.h"
#include "runtime/shell/project.h"
#include "runtime/shell/settings.h"
#include "zemcore.h"

namespace cvn {

namespace {

// Longest path without its terminator; buffers are declared one byte larger.
constexpr int kPathLength = 259;
constexpr int kProjectKind = 53202;
constexpr int kProjectProtected = 50035;
constexpr int kTableProtected = 50036;
constexpr int kTableCannotOpen = 50048;
constexpr int kInsertSetupMedium = 50049;
constexpr int kTablesHeldElsewhere = 50082;
constexpr int16_t kErrOtherUsers = -103;
constexpr int kOpenTableCaption = 50014;
constexpr int kFileErrorCaption = 50031;
constexpr const char* kNetworkSetupButton = "&Netzwerk einrichten...";

// The volatile pointer keeps the compiler from dropping these writes as dead stores, since the
// buffers are not read again afterwards.
void Wipe(char* data, size_t n) {
  volatile char* p = data;
  while (n--) *p++ = 0;
}

int Box(const std::string& text, const char* caption, uint16_t style) {
  zem::ui::MessageBoxRequest request;
  request.text = text;
  request.caption = caption ? caption : "";
  request.style = style;
  return zem::ui::RunMessageBox(request);
}

// The table text, whole (a message's advice may run past 255 characters),
// with its one "%s" filled.
std::string FormatString(int id, const char* argument) {
  // One byte is held back and the buffer starts zeroed, so the text stays terminated. It then
  // serves as the printf format, so a table text used here may hold no conversion besides the one
  // "%s".
  char format[1024] = {};
  LoadTableString(DefaultStringModule(), uint32_t(id), format, int(sizeof format) - 1);
  char buffer[2048];
  std::snprintf(buffer, sizeof buffer, format, argument ? argument : "");
  return buffer;
}

}  // namespace

// Codes -1, -3, -4 and -5 have texts of their own; any other code, such as -6, gets the general
// text 50026.
void ShowFileError(QWidget*, int16_t code, const char* kind, const char* path) {
  if (code == 0) return;
  int id = code == -1   ? 50025
           : code == -3 ? 50027
           : code == -4 ? 50028
           : code == -5 ? 50029
                        : 50026;
  char name[kPathLength + 1], directory[kPathLength + 1];
  SplitPathFileName(name, path ? path : "", kPathLength);
  SplitPathDirectory(directory, path ? path : "", kPathLength);
  // The format is cut to 100 characters. Its conversions must be "%s" and take name, directory and
  // kind in that order.
  char format[101];
  CopyStringOrEmpty(format, TkrString(id).c_str(), 100);
  char text[1024];
  std::snprintf(text, sizeof text, format, name, directory, kind ? kind : "");
  Box(text, TkrString(kFileErrorCaption).c_str(), zem::ui::MB_OK | zem::ui::MB_ICONEXCLAMATION);
}

// Result starts at 1 only to enter the loop. A branch that wants another try sets it back to 1; a
// negative code left standing ends the loop and goes to the caller.
int16_t OpenFamilyRelation(TZemProjectController& controller, QWidget* owner,
                           const char* mainCaption, TZemFamily* family,
                           const NetworkSetup& setUpNetwork) {
  char password[kProjectPasswordLength + 1] = {};
  int32_t code = 0;
  int16_t result = 1;
  bool reduced = false;
  while (result > 0) {
    // The relations between tables are taken down for each attempt and built again after it,
    // before the result is looked at, so success and failure both leave them built.
    ZemUnBuildRelations();
    result = family->OpenRelation(password, code);
    // The engine's reason, before anything else can replace it.
    char reason[256] = {};
    int16_t engineCode = result != 0 ? ZemGetLastError(reason, 255) : 0;
    BuildRelations(controller.Project);
    if (result == 0) break;
    std::string caption = TkrString(kOpenTableCaption).c_str();
    // Cancel leaves -1 in place, which ends the loop without a second message.
    if (result == -1 && family->LocationMode == 2) {
      if (Box(FormatString(kInsertSetupMedium, mainCaption), caption.c_str(),
              zem::ui::MB_OKCANCEL | zem::ui::MB_ICONEXCLAMATION) == zem::ui::IDOK)
        result = 1;
    } else if (result == -30 && !reduced) {
      // No write permission: the relation opens once more with the reduced
      // rights, so that the table can at least be read.
      family->Rights = int16_t(family->Rights & ~0x0F);
      // Allows the reduced try once: a second -30 falls through to the general message instead of
      // looping. Only the low four bits of Rights are cleared (0x1F becomes 0x10), and they stay
      // cleared in the family afterwards.
      reduced = true;
      result = 1;
    } else if (result == -12) {
      // Password and code keep their values for the next OpenRelation. A wrong entry brings the
      // prompt back; Cancel returns -12.
      if (AskPasswordAndCode(owner, FormatString(kTableProtected, family->GetName()).c_str(),
                             password, kProjectPasswordLength, &code))
        result = 1;
    } else {
      // The engine says why, and for tables another program holds for
      // itself what to do about it: the box offers the network set-up, and
      // the table is opened again with what the user set there.
      std::string text = FormatString(kTableCannotOpen, GetRelationPath(family).c_str());
      if (engineCode != 0 || reason[0]) text += "\r\n" + EngineErrorText(engineCode, reason);
      zem::ui::MessageBoxRequest request;
      if (engineCode == kErrOtherUsers || result == kErrOtherUsers) {
        char settings[kPathLength + 1];
        BuildSettingsFilePath(controller.Settings, settings, kPathLength,
                              TkrApplication::ModuleFileName().c_str());
        // The stored path is normalized in UTF-8 and turned back to CP1252, the code page of the
        // message text it is put into.
        std::string file = zem::platform::Utf8ToCp1252(
            zem::platform::NormalizeStoredPath(zem::platform::Cp1252ToUtf8(settings)));
        text += "\r\n" + FormatString(kTablesHeldElsewhere, file.c_str());
        if (setUpNetwork) request.action = kNetworkSetupButton;
      }
      request.text = text;
      request.caption = caption;
      request.style = zem::ui::MB_OK | zem::ui::MB_ICONEXCLAMATION;
      // The button is offered only when setUpNetwork holds a function; calling an empty
      // std::function would throw.
      if (zem::ui::RunMessageBox(request) == zem::ui::IDACTION && setUpNetwork()) {
        // The changed settings must reach the controller and the private directory must be set
        // before the retry, or it would run with the old ones.
        controller.MergeNetParams();
        SetFamilyPrivateDirectory(controller.Settings.PrivateDir);
        result = 1;
      }
    }
  }
  Wipe(password, sizeof password);
  return result;
}

bool OpenProject(TZemProjectController& controller, QWidget* owner, const char* mainCaption,
                 const char* path, const NetworkSetup& setUpNetwork) {
  char password[kProjectPasswordLength + 1] = {};
  int32_t code = 0;
  // Only the first attempt may use the bound password; after a prompt the typed one counts.
  bool useBound = true;
  int16_t result = 0;
  for (;;) {
    {
      WaitCursor wait;
      result = controller.Open(path, password, code, useBound);
    }
    if (result != -6) break;
    // Cancel keeps -6, so the user still gets the file error message below and the function
    // returns false.
    if (!AskPasswordAndCode(owner, FormatString(kProjectProtected, path).c_str(), password,
                            kProjectPasswordLength, &code))
      break;
    useBound = false;
  }
  Wipe(password, sizeof password);
  std::string kind = TkrString(kProjectKind).c_str();
  if (result < 0) {
    ShowFileError(owner, result, kind.c_str(), path);
    return false;
  }
  // A positive result means the project is loaded but there is something to tell; opening goes on.
  if (result > 0)
    Box(controller.Message.c_str(), kind.c_str(), zem::ui::MB_OK | zem::ui::MB_ICONINFORMATION);
  TZemProject* project = controller.Project;
  // A table that stays closed ends the opening: the project cannot be used
  // without it, and one message says why.
  for (int32_t f = 0; f < project->Count; ++f) {
    TZemFamily* family = project->FamilyAt(f);
    // Later families are not tried after a failure, yet the function still returns true because
    // the project itself is loaded.
    if (OpenFamilyRelation(controller, owner, mainCaption, family, setUpNetwork) != 0 ||
        family->Handle == 0)
      break;
  }
  controller.BuildTypeModel();
  char directory[kPathLength + 1];
  SplitPathDirectory(directory, path, kPathLength);
  std::string native = zem::platform::ResolveExistingPath(
      zem::platform::NormalizeStoredPath(zem::platform::Cp1252ToUtf8(directory)));
  if (!native.empty() && ::chdir(native.c_str()) != 0) {
    // The current directory stays; stored relative paths were made absolute.
  }
  SetPictureCopyDirectory(project->PictureDirectory);
  return true;
}

bool ReopenProject(TZemProjectController& controller, QWidget* owner, const char* mainCaption) {
  // The path is copied before Close, so it does not depend on what Close leaves in the controller.
  // If the new opening fails, the former project is already closed. No network set-up is passed,
  // so the box offers no such button here.
  std::string path = controller.ProjectPath.c_str();
  controller.Close();
  return OpenProject(controller, owner, mainCaption, path.c_str());
}

}  // namespace cvn
