// The program's menus as the keys reach them: within one menu (a bar, a
// popup, a right-button menu) no two entries share a mnemonic, so that the
// letter of an entry always chooses that entry.
#include <gtest/gtest.h>

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QString>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/resources.h"
#include "platform/ui/uitext.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/krpicview.h"
#include "runtime/datawin/maskdlg.h"
#include "runtime/imaging/win/krgraphic.h"
#include "runtime/krlib/win/krrichedit.h"
#include "runtime/shell/zembasew.h"

namespace cvn {
namespace {

// The entries' texts of one menu level, as Qt shows them.
using Level = std::vector<QString>;

// "name: entry A and entry B share 'X'" for every clash in the level.
void CollectClashes(const std::string& name, const Level& entries,
                    std::vector<std::string>& clashes) {
  std::map<int, QString> seen;
  for (const QString& text : entries) {
    QKeySequence key = QKeySequence::mnemonic(text);
    if (key.isEmpty()) continue;
    int code = key[0].toCombined() & ~int(Qt::AltModifier);
    auto [at, added] = seen.emplace(code, text);
    if (!added)
      clashes.push_back(name + ": \"" + at->second.toStdString() + "\" and \"" +
                        text.toStdString() + "\" share '" +
                        QKeySequence(code).toString().toStdString() + "'");
  }
}

// A menu template and every popup in it, level by level.
void CheckTemplate(const std::string& name, const zem::ui::MenuTemplate& items,
                   std::vector<std::string>& clashes) {
  Level level;
  for (const zem::ui::MenuItem& item : items) {
    if (item.separator) continue;
    level.push_back(zem::ui::ToQString(item.text));
    if (!item.popup.empty())
      CheckTemplate(name + " > " + zem::ui::ToQString(item.text).toStdString(), item.popup,
                    clashes);
  }
  CollectClashes(name, level, clashes);
}

void CheckMenu(const std::string& name, const QMenu& menu, std::vector<std::string>& clashes) {
  Level level;
  for (QAction* action : menu.actions())
    if (!action->isSeparator()) level.push_back(action->text());
  CollectClashes(name, level, clashes);
}

TEST(MenuMnemonics, NoTwoEntriesOfOneMenuShareALetter) {
  std::vector<std::string> clashes;

  zem::ui::ResourceModule base;
  AddBaseWindowResources(base);
  const std::vector<std::pair<int, const char*>> menus = {{21016, "no child"},
                                                          {21018, "data window"},
                                                          {21010, "picture editor"},
                                                          {21015, "memo editor"},
                                                          {21006, "preview"}};
  for (const auto& [id, name] : menus) {
    const zem::ui::MenuTemplate* menu = base.FindMenu(id);
    ASSERT_NE(menu, nullptr) << name;
    CheckTemplate(name, *menu, clashes);
  }

  // The record views' right-button menu comes with the first record view.
  { TMaskDlg view(nullptr, kMaskTemplate, "", nullptr, nullptr, false); }
  const zem::ui::MenuTemplate* object = zem::ui::ProgramResources().FindMenu(kObjectMenu);
  ASSERT_NE(object, nullptr);
  CheckTemplate("record view", *object, clashes);

  CheckTemplate("text", TkrRichEdit::ContextMenuItems(), clashes);

  zem::ui::ResourceModule viewer;
  AddPictureViewerDialogs(viewer);
  TObjectMenu pictures(nullptr, kPictureViewerObjectMenu, &viewer);
  ASSERT_FALSE(pictures.GetHandle()->isEmpty());
  CheckMenu("picture viewer", *pictures.GetHandle(), clashes);

  EXPECT_TRUE(clashes.empty()) << ::testing::PrintToString(clashes);
}

// The clash test sees a clash: the same letter in two cases, and umlauts.
TEST(MenuMnemonics, LettersClashWhateverTheirCase) {
  std::vector<std::string> clashes;
  CollectClashes("x", {"&Rückgängig", "E&rsetzen", "&Über", "Fenster&übersicht", "Alles"}, clashes);
  EXPECT_EQ(clashes.size(), 2u) << ::testing::PrintToString(clashes);
  clashes.clear();
  CollectClashes("x", {"&Drucken", "Drucker", "N&ächste &Markierung", "&Markieren"}, clashes);
  EXPECT_TRUE(clashes.empty()) << ::testing::PrintToString(clashes);
}

}  // namespace
}  // namespace cvn
