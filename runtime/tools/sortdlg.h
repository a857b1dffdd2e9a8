// The index-component dialog and the sort-order dialog built on it: the user
// composes an ordered list of components (a table column or an expression,
// optionally limited to a key length), and OK turns the list into an index
// description ("Name:10, Vorname") after the engine has checked it. A
// calculated component stands alone in the list.
#pragma once

#include <QComboBox>
#include <cstdint>
#include <string>

#include "platform/ui/controls.h"
#include "runtime/krlib/win/krdlgs20.h"

namespace cvn {

class TBitmapButton;

inline constexpr int kSortOrderDialog = 11006;

class TIndexDescriptionDlg : public TCenteredDlg {
 public:
  static constexpr int kComponents = 201;
  static constexpr int kInsert = 203;
  static constexpr int kDelete = 204;
  static constexpr int kReplace = 205;
  static constexpr int kColumn = 206;
  static constexpr int kLength = 207;
  static constexpr int kAssistant = 208;

  // The transfer buffer (set by the caller) is a text of 256 bytes that gets
  // the description on OK.
  TIndexDescriptionDlg(QWidget* parent, zem::ui::ResourceId templateId, const char* caption,
                       int32_t helpId, int8_t relation,
                       const zem::ui::ResourceModule* module = nullptr);

  void SetupWindow() override;
  bool CanClose() override;
  bool EvCommand(int id) override;
  // In the column or the length field, OK enters the component.
  void CmOk() override;
  void TransferData(Transfer direction) override;

  QComboBox* Column() const { return column_; }
  QLineEdit* Length() const;
  zem::ui::ListBox* List() const { return list_; }
  // The component lines without the empty last one.
  std::vector<std::string> Components() const;

  int8_t Relation;
  bool HasTypedComponent = false;

 protected:
  // The buttons of the list; the derived dialog may replace them by bitmap
  // buttons.
  QWidget* insert_ = nullptr;
  QWidget* replace_ = nullptr;
  QWidget* delete_ = nullptr;

 private:
  void Select(int index);
  void SelectionChanged();
  // Insert (replace false) or replace; false when the component was refused.
  bool EnterComponent(bool replace);
  void DeleteComponent();
  void Refuse(int text, int caption, QWidget* focus);

  QComboBox* column_;
  zem::ui::ListBox* list_;
  std::string description_;
};

class TSortOrderDlg : public TIndexDescriptionDlg {
 public:
  // module (may be null) holds the bitmaps of the buttons.
  TSortOrderDlg(QWidget* parent, const char* caption, int8_t relation,
                const zem::ui::ResourceModule* module = nullptr);
};

}  // namespace cvn
