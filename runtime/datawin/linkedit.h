// The controls of link and relation fields. A link edit shows the text of
// the record a link column points to and takes a typed text, which it
// resolves through the linked table's ID key, or a record picked in an ADL
// panel; it stores the record's auto number. A relation control shows the
// rows of an n:m column, one per linked record, with an edit line on the
// current row; rows come from an ADL panel or are typed and resolved when
// the control is left, and go to the relation table entry by entry.
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/datawin/adlentry.h"
#include "runtime/datawin/maskctl.h"
#include "runtime/datawin/maskedit.h"
#include "runtime/krlib/krobject.h"

class QScrollBar;

namespace cvn {

class TLinkField;
class TRelationField;
class TRelationEdit;

class TLinkEdit : public TMaskEdit, public TAdlLinkEdit {
 public:
  TLinkEdit(TDataDlg* view, TLinkField* field, const char* title = "");

  // A chosen record waits to be stored and the text was changed.
  bool IsModified() override;
  // 2 shows the linked record's text; 1 stores the typed text's or the
  // chosen record's auto number (false when refused or cancelled).
  bool Transfer(int direction) override;
  // The panel of the linked table (kind 1).
  void OpenLookup() override;
  void EvPressButton(int32_t value, TMaskCtl* sender) override;

  // Without a change the column's value, else the chosen record (0 none).
  int32_t GetLinkValue() override;
  std::string GetLinkText() const override { return GetText(); }
  // Nothing without element or while read-only.
  void SetLinkValue(int32_t record, const char* text) override;
  TLinkField* LinkField() const;

  int32_t ChosenRecord = 0;
  int16_t Chosen = 0;

 private:
  // The names the entries need: the linked relation (40 characters) and
  // the panel's form.
  void EntryNames(std::string& column, std::string& relation, std::string& form);
};

// One row of a relation control.
class TRelation : public TkrObject {
 public:
  TRelation(int32_t stored, int32_t target, const char* text)
      : Stored(stored), Target(target), Text(text ? text : "") {}
  // Present unless removed (target 0 while stored).
  bool IsPresent() const { return !(Target == 0 && Stored != 0); }

  int32_t Stored;  // the ID the relation table holds; -1 not stored yet
  int32_t Target;  // the ID the row points to; -1 typed, not bound; 0 removed
  std::string Text;
  TRelation* Next = nullptr;
};

// The edit line on the current row: the keys that move between rows go to
// the relation control.
class TBrowserEdit : public QLineEdit {
 public:
  TBrowserEdit(TRelationEdit* owner, QWidget* parent);

  bool IsModified() const { return isModified(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  TRelationEdit* owner_;
};

class TRelationEdit : public QWidget, public TMaskCtl, public TAdlRowControl {
 public:
  TRelationEdit(TDataDlg* view, TRelationField* field);
  ~TRelationEdit() override;

  bool Transfer(int direction) override;
  // Leaving resolves typed rows (a kind-4 panel) and stores the rows;
  // false keeps the focus here.
  bool Leave(bool leaving) override;
  void SetMode(int32_t accessMode) override;
  const char* GetClassName() const override { return "x&qRelationEdit"; }
  void SetupWindow() override;
  void ApplyFont() override;
  // The panel of the linked table (kind 2).
  virtual void OpenLookup();

  // Row operations.
  void AddRow(int32_t target, const char* text) override;
  void SetRowValue(int32_t row, int32_t target, const char* text) override;
  bool GetRowText(int32_t row, char* buffer, int16_t length) override;
  int32_t CountRows() const override { return RowCount; }
  int32_t GetRowTarget(int32_t row) const override;
  // The n-th present row; null past the end.
  TRelation* FindRow(int32_t row) const;
  void DeleteRow(int32_t row);

  // The edit line's keys (those it passes up); true when used.
  bool EvRowKey(int key, Qt::KeyboardModifiers modifiers);
  void SelectRow(int32_t row);
  void CommitLine(int32_t row);
  void PlaceEditLine();
  // The rows that fit into the control.
  int32_t VisibleRows() const;
  TBrowserEdit* EditLine() const { return editLine_; }
  TRelationField* Field() const;
  int32_t ScrollTop() const { return scrollTop_; }

  TRelation* Rows = nullptr;
  int16_t RowHeight = 20;
  int16_t State = 0;
  int32_t CurrentRow = -1;
  int32_t RowCount = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ClearRows();
  // A row at the end of the list.
  void Append(int32_t stored, int32_t target, const char* text);
  // The edit line on the current row, the scroll position as it is.
  void PlaceLine();
  int32_t ClientWidth() const;
  void SetScrollRange(int32_t range);
  void SetScrollTop(int32_t top);
  // The rows written to the relation table; false at the first refusal.
  bool StoreRows();

  TBrowserEdit* editLine_;
  QScrollBar* scrollBar_;
  int32_t scrollTop_ = 0;
  int32_t scrollRange_ = 0;
  bool editable_ = false;
};

// Enters the link edit and the relation control into the field-control
// factory.
void RegisterLinkControls(TMaskCtl2Factory& factory);

}  // namespace cvn
