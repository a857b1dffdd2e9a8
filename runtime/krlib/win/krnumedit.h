// Numeric edits and browse buttons of the program's dialogs. The edits hold a
// 16- or 32-bit integer within a range (empty allowed or not), check it when
// the dialog closes, step it with "+" and "-" or a spin bar, and transfer it
// as an int16 or int32. An empty text reads as minimum - 1, a text that is
// not a number as maximum + 1. The browse buttons fill a partner edit with a
// chosen file (or its folder) or a chosen folder.
#pragma once

#include <QPointer>
#include <cstdint>

#include "platform/ui/controls.h"

namespace cvn {

// String-table ids of the checks' messages and the browse captions.
constexpr int kMsgFieldNotEmpty = 53800;
constexpr int kMsgEnterNumberCaption = 53801;
constexpr int kMsgIntRange = 53802;
constexpr int kMsgEnterNumber = 53803;
constexpr int kMsgLongRange = 53804;
constexpr int kBrowseCaption = 53806;
constexpr int kBrowseFolderPrompt = 53807;

// What both edits share, for T = int16_t (TIntEdit) and int32_t (TLongIntEdit);
// instantiated for these two in krnumedit.cpp. The widths differ in the text
// length, the parser, the range message and in what SetValue shows (see the
// two classes).
template <typename T>
class TNumberEdit : public zem::ui::Edit {
 public:
  T GetValue() const;
  void SetValue(T value);
  void StepValue(bool up);
  uint16_t Transfer(void* buffer, zem::ui::TransferDirection direction) override;
  bool CanClose() override;
  bool EvChar(char c) override;
  void EvVScroll(int code) override;
  // WM_SETVALUE (the argument cut to T; answers 1) and WM_GETVALUE.
  int32_t EvSetValue(int32_t argument);
  int32_t EvGetValue() const { return GetValue(); }

  T Minimum, Maximum;
  bool EmptyAllowed;

 protected:
  TNumberEdit(QWidget* parent, int id, T minimum, T maximum, bool emptyAllowed);
};

extern template class TNumberEdit<int16_t>;
extern template class TNumberEdit<int32_t>;

// Six characters. SetValue shows the number when it lies in the range, else
// an empty text; EvSetValue takes the low 16 bits of its argument.
class TIntEdit : public TNumberEdit<int16_t> {
 public:
  TIntEdit(QWidget* parent, int id, int16_t minimum, int16_t maximum, bool emptyAllowed);
};

// Eleven characters. SetValue shows an empty text for minimum - 1, else the
// number, also outside the range.
class TLongIntEdit : public TNumberEdit<int32_t> {
 public:
  TLongIntEdit(QWidget* parent, int id, int32_t minimum, int32_t maximum, bool emptyAllowed);
};

// File-dialog flags.
constexpr uint32_t OFN_READONLY = 0x0001;
constexpr uint32_t OFN_HIDEREADONLY = 0x0004;
constexpr uint32_t OFN_FILEMUSTEXIST = 0x1000;

// The data of an open or save dialog, kept by its owner over calls. FileName
// (MaxPath characters) is owned; InitialDir may point into it.
struct TOpenSaveData {
  TOpenSaveData(uint32_t flags, const char* filter, const char* defaultExtension = nullptr);
  ~TOpenSaveData();
  TOpenSaveData(const TOpenSaveData&) = delete;
  TOpenSaveData& operator=(const TOpenSaveData&) = delete;

  uint32_t Flags;
  char* Filter;  // owned, "description|pattern|..."
  char* FileName = nullptr;
  int MaxPath = 0;
  const char* InitialDir = nullptr;
  char* DefExt;  // owned
  int FilterIndex = 1;
};

// Opens a file dialog in the folder of the partner's text and writes the
// chosen file (or only its drive and folder) into the partner.
class TBrowseButton : public zem::ui::Button {
 public:
  TBrowseButton(QWidget* parent, int id, TOpenSaveData* data, zem::ui::Edit* partner,
                bool folderOnly);
  void BNClicked() override;

 private:
  TOpenSaveData* data_;
  QPointer<zem::ui::Edit> partner_;
  bool folderOnly_;
};

// Opens the folder browser and writes the chosen folder into the partner.
class TFolderBtn : public zem::ui::Button {
 public:
  TFolderBtn(QWidget* parent, int id, zem::ui::Edit* partner);
  void BNClicked() override;

 private:
  QPointer<zem::ui::Edit> partner_;
};

}  // namespace cvn
