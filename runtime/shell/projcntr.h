// The project controller: opens and closes the runtime's one project, hands
// the engine the project directory and the network parameters, reads the
// configuration file, checks the compiled modules, builds the automation
// type model of the project's objects and loads forms for data windows. It
// is a macro object: it answers the commands about object names and the
// member values of the type model.
//
// Automation ids: 1000 the application, 1001 + F the family of index F,
// 2000 + 30 F + N index N of family F (N below 30), 50000 + 83 F + O the
// project's objects.
#pragma once

#include <cstdint>

#include "runtime/krlib/automation.h"
#include "runtime/krlib/krstring.h"
#include "runtime/shell/settings.h"

namespace cvn {

class TDataSource;
class TZemFamily;
class TZemMask;
class TZemObject;
class TZemProject;
class TScriptContext;

class TZemProjectController : public TAutomatedObject {
 public:
  TZemProjectController() = default;
  // A project must have been closed.
  ~TZemProjectController() override;

  // 0; 1 or 2 a warning (Message); -1 the file cannot be opened; -2, -3, -4,
  // -6 as TZemProject::Load. useBound: the bound project password and code
  // in place of the given ones.
  int16_t Open(const char* path, const char* password, int32_t code, bool useBound);
  void Close();
  // The runtime writes no project files: 0.
  int16_t Save(const char* path) { return 0; }
  // The engine's defaults and the settings merged both ways, then set.
  void MergeNetParams();
  // The type model of the open project for the automation server (none
  // without a project).
  void BuildTypeModel();
  // A new model of the project; null without one.
  TScriptContext* CreateTypeModel();
  // The object's form, bound to source (binding checked when asked) and
  // brought to the current page layout; null with Message set.
  TZemMask* LoadFormForWindow(TZemFamily* family, TZemObject* object, TDataSource* source,
                              bool checkBinding);
  int16_t Invoke(int16_t group, int16_t id, ZemArgEntry* args) override;
  virtual void Hook() {}

  // The configuration file: private directory, '\', the project file's name,
  // ".CFG" (at most n characters).
  void GetConfigurationPath(char* buffer, int n);

  TkrString Message;
  TZemProject* Project = nullptr;
  TkrString ProjectPath;
  TControllerSettings Settings;
};

// The controller the base window creates.
class TUserController : public TZemProjectController {};

}  // namespace cvn
