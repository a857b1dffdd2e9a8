// Message boxes as the window manager sees them and as the user reads them
// in the real cvnrun on the sample: a box is a modal dialog of the
// program's window whose hints offer neither minimising nor maximising, and
// a search that marks exactly one record says so in the singular. And the
// memo editor that printed into the preview has the keys again when the
// preview closes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_session.h"

namespace zem::gui {
namespace {

class MessageBoxGuiTest : public GuiSession {
 protected:
  MessageBoxGuiTest() : GuiSession({"xprop"}) {}
};

// The orders' condition search for an amount that one order has, every
// match marked: the box says "1 Datensatz gefunden. ..." and is a transient
// dialog of the main window without minimise or maximise.
TEST_F(MessageBoxGuiTest, TheOneFoundRecordsBoxIsADialogWithoutMinimiseOrMaximise) {
  auto program = Started(/*showBoxes=*/true);
  ASSERT_TRUE(program);
  ASSERT_EQ(program->ActivateWindow("Auftr"), "");
  size_t mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+s", {"Mit Bedingung"}), "");
  std::optional<Shown> dialog = program->WaitForWindow(mark, "Suchen mit Bedingung");
  ASSERT_TRUE(dialog);
  const Control* fieldList = dialog->Find("QComboBox", "", 0);
  const Control* comparisonList = dialog->Find("QComboBox", "", 1);
  const Control* valueLine = dialog->Find("QLineEdit", "", 0);
  const Control* markAll = dialog->Find("QRadioButton", "Alle passenden");
  const Control* ok = dialog->Find("QPushButton", "Ok");
  ASSERT_TRUE(fieldList && comparisonList && valueLine && markAll && ok);
  for (auto [list, text] : {std::pair{fieldList, "Betrag"}, std::pair{comparisonList, "ist"}}) {
    program->Click(*list);
    program->Type(text);
    program->Key("Return");
  }
  program->Click(*valueLine);
  program->Type("596,00");
  program->Click(*markAll);
  mark = program->LogMark();
  program->Click(*ok);
  std::optional<Shown> box = program->WaitForBox(mark);
  ASSERT_TRUE(box) << "no box came";
  EXPECT_TRUE(box->Find("QLabel", "1 Datensatz gefunden. Nur die markierten anzeigen?"));

  // The box as the window manager has it: a modal dialog of the main
  // window, of a fixed size, whose hints offer neither minimising nor
  // maximising (functions: resize 0x2, move 0x4, close 0x20; decorations:
  // no minimise 0x20 or maximise 0x40 button).
  WaitUntil([&] { return !program->OtherWindows().empty(); });
  std::vector<std::string> others = program->OtherWindows();
  ASSERT_EQ(others.size(), 1u);
  const std::string window = others.back();
  EXPECT_NE(program->Property(window, "_NET_WM_WINDOW_TYPE").find("= _NET_WM_WINDOW_TYPE_DIALOG"),
            std::string::npos);
  EXPECT_NE(program->Property(window, "_NET_WM_STATE").find("_NET_WM_STATE_MODAL"),
            std::string::npos);
  const std::string owner = program->Property(window, "WM_TRANSIENT_FOR");
  const size_t hash = owner.find('#');
  ASSERT_NE(hash, std::string::npos) << owner;
  EXPECT_EQ(std::strtoul(owner.c_str() + hash + 1, nullptr, 16),
            std::strtoul(program->FrameWindow().c_str(), nullptr, 10))
      << owner;
  const std::string motif = program->Property(window, "_MOTIF_WM_HINTS");
  unsigned long flags = 0, functions = 0, decorations = 0;
  ASSERT_EQ(std::sscanf(motif.c_str() + motif.find('=') + 1, " %lx, %lx, %lx", &flags, &functions,
                        &decorations),
            3)
      << motif;
  EXPECT_EQ(flags & 0x3, 0x3u) << motif;
  EXPECT_EQ(functions & 0x18, 0u) << motif;
  EXPECT_NE(functions & 0x20, 0u) << motif;
  EXPECT_EQ(decorations & 0x60, 0u) << motif;
  // The window manager of the tests keeps minimising for every dialog
  // whatever its hints say; maximising it drops for a box of a fixed size.
  const std::string actions = program->Property(window, "_NET_WM_ALLOWED_ACTIONS");
  EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
  EXPECT_EQ(actions.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << actions;
  EXPECT_EQ(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;

  program->Key("Return");
  EXPECT_TRUE(program->BackToFrame());
  EndCleanly(*program);
}

// The memo printed into the preview; the preview closed with Strg+F4: the
// memo editor is the active window again and takes the keys.
TEST_F(MessageBoxGuiTest, TheMemoEditorHasTheKeysAfterThePreview) {
  auto program = Started(/*showBoxes=*/false);
  ASSERT_TRUE(program);
  size_t opened = program->LogMark();
  ASSERT_EQ(program->Command("alt+t", {"Notizblatt"}), "");
  ASSERT_TRUE(program->WaitForChild(opened, "Notizblatt"));
  ASSERT_TRUE(program->PressButton("Text")) << "no memo button";
  std::optional<Popup> before = program->OpenMenu("alt+f");
  program->CloseMenu();
  ASSERT_TRUE(before && before->Active());
  const std::string editor = before->Active()->title;

  size_t mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+d", {"Drucken..."}), "");
  std::optional<Shown> dialog = program->WaitForWindow(mark, "Drucken");
  ASSERT_TRUE(dialog);
  const Control* preview = dialog->Find("QRadioButton", "Druckvorschau");
  const Control* ok = dialog->Find("QPushButton", "Ok");
  ASSERT_TRUE(preview && ok);
  program->Click(*preview);
  mark = program->LogMark();
  program->Click(*ok);
  EXPECT_TRUE(program->WaitForPane(mark, 1, "Seite 1")) << "no preview";
  std::optional<Popup> shown = program->OpenMenu("alt+s");
  program->CloseMenu();
  ASSERT_TRUE(shown && shown->Active());
  EXPECT_EQ(shown->Active()->title.rfind("Vorschau", 0), 0u) << shown->Active()->title;

  program->Key("ctrl+F4");
  EXPECT_TRUE(WaitUntil([&] { return program->ActiveWindow() == program->FrameWindow(); }));
  std::optional<Popup> after = program->OpenMenu("alt+f");
  program->CloseMenu();
  ASSERT_TRUE(after && after->Active());
  EXPECT_EQ(after->Active()->title, editor);
  // The record is not being edited: the editor says so to the keys it gets.
  mark = program->LogMark();
  program->Type("Neu");
  EXPECT_TRUE(program->WaitForStatus(mark, "Der Datensatz wird nicht editiert"))
      << "no keys in the memo editor; the status bar showed:"
      << ::testing::PrintToString(program->StatusSince(mark));
  EndCleanly(*program, "Beenden from the memo editor", "alt+d");
  EXPECT_EQ(program->Process().BoxesLog(), "");
}

// The window stack after a preview is what it was before it: the memo
// editor printed into the preview; the preview closed, then the editor:
// the notes that opened the editor are the active window, and after them
// the customers that were active before the notes opened.
TEST_F(MessageBoxGuiTest, ThePreviewLeavesTheWindowStackAsItWas) {
  auto program = Started(/*showBoxes=*/false);
  ASSERT_TRUE(program);
  ASSERT_EQ(program->ActivateWindow("Auftr"), "");
  ASSERT_EQ(program->ActivateWindow("Kundenkarte"), "");
  size_t opened = program->LogMark();
  ASSERT_EQ(program->Command("alt+t", {"Notizblatt"}), "");
  ASSERT_TRUE(program->WaitForChild(opened, "Notizblatt"));
  ASSERT_TRUE(program->PressButton("Notizblatt", "Text")) << "no memo button";
  const std::string editor = program->ActiveTitle("alt+f");
  ASSERT_EQ(editor.find("Notizblatt"), std::string::npos) << "no memo editor opened";

  size_t mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+d", {"Drucken..."}), "");
  std::optional<Shown> dialog = program->WaitForWindow(mark, "Drucken");
  ASSERT_TRUE(dialog);
  const Control* preview = dialog->Find("QRadioButton", "Druckvorschau");
  const Control* ok = dialog->Find("QPushButton", "Ok");
  ASSERT_TRUE(preview && ok);
  program->Click(*preview);
  mark = program->LogMark();
  program->Click(*ok);
  EXPECT_TRUE(program->WaitForPane(mark, 1, "Seite 1")) << "no preview";
  ASSERT_EQ(program->ActiveTitle("alt+s").rfind("Vorschau", 0), 0u);
  // Each Strg+F4 closes the active window: the next one comes forward.
  auto closeAndWaitFor = [&](const std::string& next, const std::string& keys) {
    program->Key("ctrl+F4");
    return WaitUntil([&] { return program->ActiveTitle(keys).rfind(next, 0) == 0; });
  };
  ASSERT_TRUE(closeAndWaitFor(editor, "alt+f")) << program->ActiveTitle("alt+f");

  EXPECT_TRUE(closeAndWaitFor("Notizblatt", "alt+h")) << program->ActiveTitle();
  EXPECT_TRUE(closeAndWaitFor("Kundenkarte", "alt+h")) << program->ActiveTitle();
  EndCleanly(*program);
  EXPECT_EQ(program->Process().BoxesLog(), "");
}

// The network settings taken with OK: the box the user reads says that
// they take effect at the next opening of a project, with its umlauts.
TEST_F(MessageBoxGuiTest, TheNetworkSettingsBoxReadsInGerman) {
  auto program = Started(/*showBoxes=*/true);
  ASSERT_TRUE(program);
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  size_t mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+t", {"Netzwerk einrichten"}), "");
  std::optional<Shown> dialog = program->WaitForWindow(mark, "Netzwerk einrichten");
  ASSERT_TRUE(dialog);
  const Control* ok = dialog->Find("QPushButton", "OK");
  ASSERT_TRUE(ok);
  mark = program->LogMark();
  program->Click(*ok);
  std::optional<Shown> box = program->WaitForBox(mark);
  ASSERT_TRUE(box) << "no box came";
  EXPECT_TRUE(box->Find("QLabel",
                        "Die Netzwerkeinstellungen werden beim n\xC3\xA4"
                        "chsten \xC3\x96"
                        "ffnen eines Projektes aktiviert."))
      << ::testing::PrintToString(box->controls.empty() ? "" : box->controls[0].text);
  program->Key("Return");
  EXPECT_TRUE(program->BackToFrame());
  EndCleanly(*program);
}

}  // namespace
}  // namespace zem::gui
