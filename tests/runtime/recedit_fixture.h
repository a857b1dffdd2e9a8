// A record view over a real table for the tests of record editing and of the
// edit controls: a minimal concrete view inside a parent that collects the
// status texts, the scripted message-box responder and a beep counter.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "include/zemcore.h"
#include "platform/ui/controls.h"
#include "platform/ui/messagebox.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/forms/maskelem.h"
#include "runtime/forms/zemmask.h"
#include "uitest.h"

namespace cvn::test {

// The parent of the view: takes its status texts.
class StatusHost : public QWidget, public TRecordViewHost {
 public:
  void EvStatusText(TDataDlg*, int pane, const char* text) override {
    panes.emplace_back(pane, text);
  }
  // Pane number and text in order of arrival. Tests clear it before a call, so that it then holds
  // just what that call sent.
  std::vector<std::pair<int, std::string>> panes;
};

// The record view with nothing of its own to show.
class PlainView : public TDataDlg {
 public:
  PlainView(QWidget* parent, TDataSource* source, TZemMask* form)
      : TDataDlg(parent, kMaskTemplate, "Ansicht", source, form, false) {}
  bool ShowPage(int16_t) override { return true; }
  void Refresh() override {}
  void MovedBy(int32_t) override {}
  void MovedTo(int32_t) override {}
  // The element keeps its logical rectangle; only the caller's copy is converted, in place.
  void GetElementRect(TMaskElement* element, TRect& rect) override {
    rect = element->Rect;
    LogicalToDevice(rect);
  }
  void ScrollIntoView(int32_t, int32_t, int32_t, int32_t) override {}
};

struct TableColumn {
  int16_t type;
  const char* name;
  int16_t size;
};

// Carries the column list from CreateTable to FillTableColumn, which ignores its int32_t argument.
// It holds a pointer, not a copy, so the list must live until ZemRltnCreate returns. A braced list
// written in the call does, as a temporary lasts to the end of the full expression.
inline const std::vector<TableColumn>*& CurrentColumns() {
  static const std::vector<TableColumn>* columns = nullptr;
  return columns;
}

// Columns count from 1, the vector from 0: n = 2 reads element 1. strncpy fills all 40 bytes, so
// "Name" becomes 4 letters and 36 zero bytes.
inline int16_t FillTableColumn(int16_t n, ZemFieldSpec* spec, int32_t) {
  const TableColumn& c = (*CurrentColumns())[size_t(n - 1)];
  std::strncpy(spec->name, c.name, 40);
  spec->type = c.type;
  spec->size = c.size;
  return 0;
}

// Creates and opens a table; its relation handle.
inline int8_t CreateTable(const std::string& path, const std::vector<TableColumn>& columns) {
  CurrentColumns() = &columns;
  // A failed create gives 0, so callers take only a handle above 0 as an open table.
  if (ZemRltnCreate(path.c_str(), "", 0, 2, int16_t(columns.size()), FillTableColumn, 0, 0) != 0)
    return 0;
  return ZemRltnOpen(path.c_str(), "", 0, -1);
}

// KUNDEN: Name (text, unique index EINDEUTIG), Stufe (byte), Datum, Zeit,
// Notiz (text); records "K1" .. "K<n>" with Stufe = number.
class RecordEditTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(10); }
  void Open(int records) {
    relation = CreateTable(
        dir.File("KUNDEN.DAT"),
        {{1, "Name", 40}, {4, "Stufe", 0}, {6, "Datum", 0}, {13, "Zeit", 0}, {1, "Notiz", 200}});
    ASSERT_GT(relation, 0);
    // Because of this index the engine refuses a second "K1", which the tests use to provoke a
    // failing save.
    ASSERT_EQ(ZemRltnCreateIndex(relation, "EINDEUTIG", "Name", 1, nullptr), 0);
    int8_t cursor = ZemTableCreate(relation);
    for (int i = 1; i <= records; i++) {
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Name", ("K" + std::to_string(i)).c_str()), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Stufe", std::to_string(i).c_str()), 0);
      ASSERT_GE(ZemTableAppendConfirm(cursor), 0);
    }
    ZemTableDelete(cursor);
    source = std::make_unique<TZemDataSource>(uint8_t(relation));
    form = std::make_unique<TZemMask>(1, source.get());
    host = std::make_unique<StatusHost>();
    host->resize(600, 400);
    // A raw pointer although the host is its parent: TearDown deletes the view itself, ahead of
    // the form and source it works on.
    view = new PlainView(host.get(), source.get(), form.get());
    view->setGeometry(0, 0, 600, 400);
    host->show();
    view->show();
    // Each box is recorded first, then answered from the front of the queue, and with OK once that
    // is empty: after answers = {IDCANCEL} the first box is cancelled and the second confirmed.
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      boxes.push_back(r);
      if (answers.empty()) return zem::ui::IDOK;
      int answer = answers.front();
      answers.pop_front();
      return answer;
    });
    zem::ui::SetBeepHook([this](int) { beeps++; });
  }
  void TearDown() override {
    // Both hooks capture this fixture, so they go first; a later box or beep would otherwise call
    // into a destroyed object.
    zem::ui::SetMessageBoxResponder({});
    zem::ui::SetBeepHook({});
    delete view;
    view = nullptr;
    host.reset();
    form.reset();
    source.reset();
    // TearDown also runs after a fatal failure in SetUp, when the relation may not be open and the
    // view is still null.
    if (relation > 0) ZemRltnClose(relation);
    ZemGetLastError(nullptr, 0);
  }
  // Trailing blanks are cut, so a comparison holds whether or not the column comes back padded.
  std::string Str(const char* column) {
    char text[256] = "";
    source->GetStr(column, text, 255);
    std::string s = text;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // A failing ASSERT leaves only this helper; the calling test runs on.
  void Set(const char* column, const char* value) {
    char message[256];
    ASSERT_EQ(source->SetStr(column, value, message, 255), 0) << column;
  }
  // Empties the list as well, so each call returns just the boxes since the last one.
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> out;
    for (auto& b : boxes) out.push_back(b.caption + ": " + b.text);
    boxes.clear();
    return out;
  }

  TempDir dir;
  int8_t relation = 0;
  std::unique_ptr<TZemDataSource> source;
  std::unique_ptr<TZemMask> form;
  std::unique_ptr<StatusHost> host;
  PlainView* view = nullptr;
  std::vector<zem::ui::MessageBoxRequest> boxes;
  std::deque<int> answers;
  int beeps = 0;
};

}  // namespace cvn::test
