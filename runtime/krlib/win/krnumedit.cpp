#include "runtime/krlib/win/krnumedit.h"

#include <cmath>
#include <cstring>
#include <string>

#include "platform/ui/commondialogs.h"
#include "platform/ui/messagebox.h"
#include "runtime/krlib/krnumber.h"
#include "runtime/krlib/krpath.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"

namespace cvn {

namespace {

constexpr int kIntChars = 6;
constexpr int kLongChars = 11;

// The check's message: through the program's message box, owned by the
// dialog; then the edit takes the focus back.
bool Refuse(zem::ui::Edit* edit, MessageText text) {
  ShowMessageBox(edit->parentWidget(), text, kMsgEnterNumberCaption, zem::ui::MB_ICONEXCLAMATION);
  edit->setFocus();
  return false;
}

// The common check of both edits: parse answers the parser's error position
// and the number.
template <typename Parse>
bool CheckNumber(zem::ui::Edit* edit, int chars, bool emptyAllowed, int32_t minimum,
                 int32_t maximum, int rangeMessage, Parse parse) {
  if (!edit->zem::ui::Control::CanClose()) return false;
  char text[16];
  edit->GetText(text, chars);
  if (text[0] == 0) return emptyAllowed ? true : Refuse(edit, kMsgFieldNotEmpty);
  int32_t value = 0, errorPos = 0;
  parse(text, &value, &errorPos);
  if (errorPos != 0) return Refuse(edit, kMsgEnterNumber);
  // The edits take whole numbers: a fraction is refused, not cut off.
  double exact = 0;
  ParseDoubleChecked(text, &exact, &errorPos);
  if (exact != std::trunc(exact)) return Refuse(edit, kMsgEnterNumber);
  if (minimum <= value && value <= maximum) return true;
  TkrString format(rangeMessage);
  char message[260];
  // "%d" in the 16-bit edit's text, "%ld" in the 32-bit edit's.
  if (rangeMessage == kMsgLongRange)
    FormatIntoBuffer(message, format.c_str(), long(minimum), long(maximum));
  else
    FormatIntoBuffer(message, format.c_str(), int(minimum), int(maximum));
  return Refuse(edit, message);
}

// One value in or out of the transfer buffer; the buffer need not be aligned.
template <typename T, typename Edit>
uint16_t TransferValue(Edit& edit, void* buffer, zem::ui::TransferDirection direction) {
  if (direction == zem::ui::TransferDirection::Get) {
    T value = edit.GetValue();
    std::memcpy(buffer, &value, sizeof value);
  } else if (direction == zem::ui::TransferDirection::Set) {
    T value;
    std::memcpy(&value, buffer, sizeof value);
    edit.SetValue(value);
  }
  return sizeof(T);
}

}  // namespace

// ---------------------------------------------------------------- TIntEdit

TIntEdit::TIntEdit(QWidget* parent, int id, int16_t minimum, int16_t maximum, bool emptyAllowed)
    : zem::ui::Edit(parent, id, kIntChars + 1),
      Minimum(minimum),
      Maximum(maximum),
      EmptyAllowed(emptyAllowed) {}

int16_t TIntEdit::GetValue() const {
  char text[kIntChars + 1];
  GetText(text, kIntChars);
  if (text[0] == 0) return int16_t(Minimum - 1);
  int32_t value = 0, errorPos = 0;
  ParseLongUnchecked(text, &value, &errorPos);
  if (errorPos != 0) return int16_t(Maximum + 1);
  return int16_t(value);
}

void TIntEdit::SetValue(int16_t value) {
  if (Minimum <= value && value <= Maximum)
    SetText(std::to_string(value).c_str());
  else
    SetText("");
}

void TIntEdit::StepValue(bool up) {
  setFocus();
  int32_t value = GetValue();
  if (up ? value < Maximum : Minimum < value) {
    SetValue(int16_t(up ? value + 1 : value - 1));
    SetModified(true);
  } else {
    zem::ui::MessageBeep(-1);
  }
}

uint16_t TIntEdit::Transfer(void* buffer, zem::ui::TransferDirection direction) {
  return TransferValue<int16_t>(*this, buffer, direction);
}

bool TIntEdit::CanClose() {
  return CheckNumber(this, kIntChars, EmptyAllowed, Minimum, Maximum, kMsgIntRange,
                     ParseLongUnchecked);
}

bool TIntEdit::EvChar(char c) {
  if (c != '+' && c != '-') return false;
  StepValue(c == '+');
  return true;
}

void TIntEdit::EvVScroll(int code) {
  if (code == zem::ui::SB_LINEUP)
    StepValue(true);
  else if (code == zem::ui::SB_LINEDOWN)
    StepValue(false);
  else
    setFocus();
}

int32_t TIntEdit::EvSetValue(int32_t argument) {
  SetValue(int16_t(uint16_t(argument & 0xFFFF)));
  return 1;
}

// ------------------------------------------------------------ TLongIntEdit

TLongIntEdit::TLongIntEdit(QWidget* parent, int id, int32_t minimum, int32_t maximum,
                           bool emptyAllowed)
    : zem::ui::Edit(parent, id, kLongChars + 1),
      Minimum(minimum),
      Maximum(maximum),
      EmptyAllowed(emptyAllowed) {}

int32_t TLongIntEdit::GetValue() const {
  char text[kLongChars + 1];
  GetText(text, kLongChars);
  // The sentinels wrap at the ends of the type, as 32-bit arithmetic does.
  if (text[0] == 0) return int32_t(int64_t(Minimum) - 1);
  int32_t value = 0, errorPos = 0;
  ParseLongChecked(text, &value, &errorPos);
  if (errorPos != 0) return int32_t(int64_t(Maximum) + 1);
  return value;
}

void TLongIntEdit::SetValue(int32_t value) {
  if (value == int32_t(int64_t(Minimum) - 1))
    SetText("");
  else
    SetText(std::to_string(value).c_str());
}

void TLongIntEdit::StepValue(bool up) {
  setFocus();
  int32_t value = GetValue();
  if (up ? value < Maximum : Minimum < value) {
    SetValue(up ? value + 1 : value - 1);
    SetModified(true);
  } else {
    zem::ui::MessageBeep(-1);
  }
}

uint16_t TLongIntEdit::Transfer(void* buffer, zem::ui::TransferDirection direction) {
  return TransferValue<int32_t>(*this, buffer, direction);
}

bool TLongIntEdit::CanClose() {
  return CheckNumber(this, kLongChars, EmptyAllowed, Minimum, Maximum, kMsgLongRange,
                     ParseLongChecked);
}

bool TLongIntEdit::EvChar(char c) {
  if (c != '+' && c != '-') return false;
  StepValue(c == '+');
  return true;
}

void TLongIntEdit::EvVScroll(int code) {
  if (code == zem::ui::SB_LINEUP)
    StepValue(true);
  else if (code == zem::ui::SB_LINEDOWN)
    StepValue(false);
  else
    setFocus();
}

int32_t TLongIntEdit::EvSetValue(int32_t argument) {
  SetValue(argument);
  return 1;
}

// ----------------------------------------------------------- TOpenSaveData

TOpenSaveData::TOpenSaveData(uint32_t flags, const char* filter, const char* defaultExtension)
    : Flags(flags), Filter(NewStringCopy(filter)), DefExt(NewStringCopy(defaultExtension)) {}

TOpenSaveData::~TOpenSaveData() {
  DeleteStringArray(Filter);
  DeleteStringArray(DefExt);
  delete[] FileName;
}

// ----------------------------------------------------------- TBrowseButton

TBrowseButton::TBrowseButton(QWidget* parent, int id, TOpenSaveData* data, zem::ui::Edit* partner,
                             bool folderOnly)
    : zem::ui::Button(parent, id), data_(data), partner_(partner), folderOnly_(folderOnly) {}

void TBrowseButton::BNClicked() {
  if (!data_) return;
  constexpr int kMaxPath = 260;
  delete[] data_->FileName;
  data_->FileName = new char[kMaxPath]();
  data_->MaxPath = kMaxPath;
  char text[kMaxPath];
  text[0] = 0;
  if (partner_) partner_->GetText(text, kMaxPath - 1);
  SplitPathDirectory(data_->FileName, text, kMaxPath - 1);
  data_->Flags |= OFN_HIDEREADONLY;
  data_->InitialDir = data_->FileName;

  zem::ui::FileDialogRequest request;
  request.title = TkrString(kBrowseCaption).c_str();
  request.filter = data_->Filter ? data_->Filter : "";
  request.filterIndex = data_->FilterIndex;
  request.initialPath = data_->InitialDir;
  request.defaultExtension = data_->DefExt ? data_->DefExt : "";
  std::string chosen;
  if (!zem::ui::ShowOpenFileDialog(parentWidget(), request, chosen)) return;
  data_->FilterIndex = request.filterIndex;
  CopyStringBounded(data_->FileName, chosen.c_str(), kMaxPath - 1);
  if (!partner_) return;
  char result[kMaxPath];
  if (folderOnly_)
    SplitPathDirectory(result, data_->FileName, kMaxPath - 1);
  else
    CopyStringBounded(result, data_->FileName, kMaxPath - 1);
  partner_->SetText(result);
}

// -------------------------------------------------------------- TFolderBtn

TFolderBtn::TFolderBtn(QWidget* parent, int id, zem::ui::Edit* partner)
    : zem::ui::Button(parent, id), partner_(partner) {}

void TFolderBtn::BNClicked() {
  char buffer[256];
  buffer[0] = 0;
  if (partner_) partner_->GetText(buffer, 255);
  std::string folder = buffer;
  if (!zem::ui::ShowFolderDialog(parentWidget(), TkrString(kBrowseFolderPrompt).c_str(), folder))
    return;
  CopyStringBounded(buffer, folder.c_str(), 255);
  if (partner_) partner_->SetText(buffer);
}

}  // namespace cvn
