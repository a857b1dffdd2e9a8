// The program's settings file: its values (numbers, paths, fonts, window
// positions, editor settings) read into the settings the program starts
// with. The file comes from the input; the registry and the machine's file
// lie in the scratch folder. Texts read keep their ends, and a window's
// placement has no negative size.
#include "runtime/shell/settings.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/profile.h"
#include "platform/registry.h"

using namespace zem::fuzz;

namespace {

const std::string& Program() {
  static const std::string program = [] {
    setenv("XDG_CONFIG_HOME", (ScratchDir() + "config").c_str(), 1);
    mkdir((ScratchDir() + "config").c_str(), 0700);
    cvn::SetSystemSettingsDirectory((ScratchDir() + "etc").c_str());
    return ScratchDir() + "cvnrun";
  }();
  return program;
}

std::string SettingsFile() {
  return ScratchDir() + "config/cvnrun.INI";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& program = Program();
  std::string file = SettingsFile();
  WriteFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
  cvn::TSettings settings;
  cvn::LoadSettings(settings, program.c_str(), 1024, 768);
  const cvn::WindowPlacement& p = settings.Window.Placement;
  if (p.Width < 0 || p.Height < 0) {
    std::cerr << "a window placement of negative size\n";
    std::abort();
  }
  cvn::EditorSettings editor;
  cvn::ReadEditorSettings("Editor", editor, file.c_str());
  cvn::ReadEditorSettings("Memos", editor, file.c_str());
  if (settings.Controller.PrivateDir[sizeof settings.Controller.PrivateDir - 1] != 0 ||
      settings.Window.UserName[sizeof settings.Window.UserName - 1] != 0) {
    std::cerr << "a text setting has no end\n";
    std::abort();
  }
  std::remove(zem::platform::RegistryFilePath().c_str());
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  const std::string& program = Program();
  cvn::TSettings settings;
  cvn::LoadSettings(settings, program.c_str(), 1024, 768);
  settings.Window.Placement = {10, 20, 640, 480, 1};
  std::strcpy(settings.Window.UserName, "M\xFCller");
  std::strcpy(settings.Controller.NetworkDirs, "Auto");
  settings.Window.JobFont.lfHeight = 100;
  std::strcpy(settings.Window.JobFont.lfFaceName, "Courier New");
  settings.Window.TextEditor.TabWidth = 4;
  cvn::SaveSettings(settings, program.c_str());
  seeds.AddFile("written", SettingsFile());
  seeds.Add("handmade",
            "[Fenster]\r\nPosition=-5, 99999, 0, -1, 7\r\n[Editor]\r\nTab-Weite=-3\r\n"
            "Schriftart=,\r\n[Netzwerk]\r\nTakt=abc\r\nPrivVerz=\r\n");
}
