/*
 * Runs the table-tool dialogs for the data window: each Run method builds a dialog on the stack,
 * executes it and returns the result of Execute(). Where a dialog works on a transfer buffer, the
 * caller's record or text is attached before it runs. The index choice and the direct search share
 * one local dialog class, which instead keeps pointers to the caller's name and key buffers. Their
 * templates are registered on first use, and InstallTableToolDialogs() hands the provider object
 * to the data window.
 */
#include "runtime/tools/tooldlgs.h"

#include <QLineEdit>
#include <cstring>
#include <string>

#include "platform/ui/dialog.h"
#include "runtime/krlib/win/krdlgs20.h"
#include "runtime/tools/exprdlg.h"
#include "runtime/tools/impexpdlg.h"
#include "runtime/tools/replacedlg.h"
#include "runtime/tools/searchdlg.h"
#include "runtime/tools/sortdlg.h"

namespace cvn {

namespace {

using Kind = zem::ui::DialogItem::Kind;
using zem::ui::MakeDialogItem;

constexpr int kOrderList = 200;  // dialog 10501
constexpr int kIndexList = 201;  // dialog 10505
constexpr int kKey = 202;
// Longest key in bytes without the terminating zero, so a key buffer needs 256 bytes.
constexpr int kKeyLength = 255;

zem::ui::DialogTemplate IndexChoiceTemplate() {
  zem::ui::DialogTemplate t;
  t.caption = "Index ausw\xE4hlen";
  t.cx = 220;
  t.cy = 132;
  // The Frame only reserves the place of the sort-order list, which the dialog's constructor
  // creates under the same control number.
  t.items = {MakeDialogItem(Kind::Frame, kOrderList, 7, 7, 206, 96, ""),
             MakeDialogItem(Kind::DefButton, zem::ui::kIdOk, 7, 112, 50, 14, "&Ok"),
             MakeDialogItem(Kind::Button, zem::ui::kIdCancel, 63, 112, 50, 14, "&Abbrechen"),
             MakeDialogItem(Kind::Button, zem::ui::kIdHelp, 163, 112, 50, 14, "&Hilfe")};
  return t;
}

zem::ui::DialogTemplate DirectSearchTemplate() {
  zem::ui::DialogTemplate t;
  t.caption = "Direkte Suche";
  t.cx = 220;
  t.cy = 150;
  t.items = {MakeDialogItem(Kind::Static, -1, 7, 5, 206, 9, "&Index"),
             MakeDialogItem(Kind::Frame, kIndexList, 7, 15, 206, 76, ""),
             MakeDialogItem(Kind::Static, -1, 7, 98, 206, 9, "&Suchbegriff"),
             MakeDialogItem(Kind::Edit, kKey, 7, 108, 206, 12, ""),
             MakeDialogItem(Kind::DefButton, zem::ui::kIdOk, 7, 130, 50, 14, "&Ok"),
             MakeDialogItem(Kind::Button, zem::ui::kIdCancel, 63, 130, 50, 14, "&Abbrechen"),
             MakeDialogItem(Kind::Button, zem::ui::kIdHelp, 163, 130, 50, 14, "&Hilfe")};
  return t;
}

zem::ui::ResourceId WithTemplate(int id) {
  zem::ui::ResourceModule& module = zem::ui::ProgramResources();
  // A template already registered under the number is kept. Any number other than
  // kIndexChoiceDialog gets the direct search template, so a further dialog needs its own case
  // here.
  if (!module.FindDialog(id))
    module.AddDialog(id, id == kIndexChoiceDialog ? IndexChoiceTemplate() : DirectSearchTemplate());
  return id;
}

// A dialog with a sort-order list whose choice goes to and from a name
// buffer, and optionally a key edit.
class TSortOrderChoiceDlg : public TCenteredDlg {
 public:
  // The name and key pointers are kept, not copied, so both buffers must outlive the dialog. key
  // may be null, name may not. The dialog number also serves as the help number.
  TSortOrderChoiceDlg(QWidget* parent, int templateId, const char* caption, int listId,
                      uint16_t options, int8_t relation, char* name, char* key)
      : TCenteredDlg(parent, WithTemplate(templateId), caption, templateId),
        name_(name),
        key_(key) {
    list_ = new TSortOrderListbox(this, listId, options, relation);
    // The index choice has no key field; the cast then gives null and the limit is skipped.
    if (auto* edit = qobject_cast<QLineEdit*>(Control(kKey))) edit->setMaxLength(kKeyLength);
  }
  void SetupWindow() override {
    TCenteredDlg::SetupWindow();
    list_->Setup();
    // The array starts zeroed and strncpy() writes at most kSortOrderNameLength characters, so the
    // last byte stays zero even when the name is too long.
    char chosen[kSortOrderNameLength + 1] = "";
    std::strncpy(chosen, name_, kSortOrderNameLength);
    list_->Transfer(chosen, zem::ui::TransferDirection::Set);
    if (key_) SetDlgItemText(kKey, key_);
    list_->setFocus();
  }
  void TransferData(Transfer direction) override {
    // The other direction needs no work, since SetupWindow() has already loaded the list and the
    // key field.
    if (direction != Transfer::GetData) return;
    char chosen[kSortOrderNameLength + 1] = "";
    list_->Transfer(chosen, zem::ui::TransferDirection::Get);
    // The caller's buffer must hold kSortOrderNameLength + 1 bytes; nothing here checks its size.
    std::strcpy(name_, chosen);
    if (key_) {
      // The field limits what can be typed, while this cut limits the bytes copied, so at most 255
      // and the terminating zero are written.
      std::string key = GetDlgItemText(kKey).substr(0, kKeyLength);
      std::memcpy(key_, key.c_str(), key.size() + 1);
    }
  }

 private:
  TSortOrderListbox* list_;
  char* name_;
  char* key_;
};

// The buffer carries no type, so the compiler can't tell whether Record is the one Dialog expects;
// each caller must pair them correctly. The record must be attached before Execute(), which works
// on it.
template <typename Dialog, typename Record>
int RunOn(Dialog& dialog, Record& record) {
  dialog.SetTransferBuffer(&record);
  return dialog.Execute();
}

}  // namespace

int TTableTools::RunExport(QWidget* parent, const char* caption, TExportRecord& record) {
  TImportExportDlg dialog(parent, caption, true);
  return RunOn(dialog, record);
}

int TTableTools::RunConditionSearch(QWidget* parent, TDataSource* source,
                                    TSeqSearchRecord& record) {
  TSeqSearchDlg dialog(parent, source, 1);
  return RunOn(dialog, record);
}

int TTableTools::RunFullTextSearch(QWidget* parent, TFullTextSearchRecord& record) {
  TFulltextSearchDlg dialog(parent);
  return RunOn(dialog, record);
}

int TTableTools::RunReplace(QWidget* parent, int8_t cursor, TReplaceRecord& record) {
  TReplaceDlg dialog(parent, cursor);
  return RunOn(dialog, record);
}

int TTableTools::RunSortOrder(QWidget* parent, const char* caption, int8_t relation,
                              char* description) {
  TSortOrderDlg dialog(parent, caption, relation);
  // The description is already a pointer to the 256-byte text. RunOn() would attach the address of
  // the pointer instead, so the buffer is set directly.
  dialog.SetTransferBuffer(description);
  return dialog.Execute();
}

int TTableTools::RunIndexChoice(QWidget* parent, const char* caption, int8_t relation,
                                char* order) {
  // The null key leaves the key handling out. order is both input and output: its name is handed
  // to the list at the start and overwritten with the choice.
  TSortOrderChoiceDlg dialog(parent, kIndexChoiceDialog, caption, kOrderList,
                             kSortNumber | kSortAllIndexes | kSortDescription, relation, order,
                             nullptr);
  return dialog.Execute();
}

int TTableTools::RunDirectSearch(QWidget* parent, const char* caption, int8_t relation, char* index,
                                 char* key) {
  // Both index and key serve as the starting values and receive the results, so they must hold
  // terminated texts before the call.
  TSortOrderChoiceDlg dialog(parent, kDirectSearchDialog, caption, kIndexList, kSortDescription,
                             relation, index, key);
  return dialog.Execute();
}

void InstallTableToolDialogs() {
  // The provider is registered by address, so the object must outlive this call; being static, it
  // does. A second call registers the same object again.
  static TTableTools tools;
  SetTableToolDialogs(&tools);
}

}  // namespace cvn
