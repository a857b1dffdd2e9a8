/*
 * Reads, checks and steps whole numbers in edit fields, and lets buttons fill an edit from a file
 * or folder dialog. One template serves both integer widths, with the differences kept in a traits
 * struct. Reading never fails: an empty or unreadable text comes back as a value just outside the
 * range, and stepping and transfer work on that value. The closing check parses the text itself,
 * so it can tell the causes apart and name them to the user.
 */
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

// What sets the two widths apart besides the type.
template <typename T>
struct Width;

template <>
struct Width<int16_t> {
  // Room for the longest value with its sign, "-32768"; the 32-bit width needs 11 for
  // "-2147483648".
  static constexpr int kChars = 6;
  static constexpr int kRangeMessage = kMsgIntRange;
  // Six characters leave 32 bits only through an exponent ("1e10"): such a
  // text reads as the processor's conversion gives it, not as an error.
  static constexpr auto Parse = ParseLongUnchecked;
  // SetValue shows only numbers in the range.
  static constexpr bool kShowsOutOfRange = false;
  static void FormatRange(char* message, const char* format, int16_t minimum, int16_t maximum) {
    FormatIntoBuffer(message, format, int(minimum), int(maximum));  // "%d"
  }
};

template <>
struct Width<int32_t> {
  static constexpr int kChars = 11;
  static constexpr int kRangeMessage = kMsgLongRange;
  static constexpr auto Parse = ParseLongChecked;
  static constexpr bool kShowsOutOfRange = true;
  static void FormatRange(char* message, const char* format, int32_t minimum, int32_t maximum) {
    // The casts match the argument types to the format: "%ld" reads a long, which can be wider
    // than int32_t.
    FormatIntoBuffer(message, format, long(minimum), long(maximum));  // "%ld"
  }
};

// The check's message: through the program's message box, owned by the
// dialog; then the edit takes the focus back.
bool Refuse(zem::ui::Edit* edit, MessageText text) {
  ShowMessageBox(edit->parentWidget(), text, kMsgEnterNumberCaption, zem::ui::MB_ICONEXCLAMATION);
  edit->setFocus();
  return false;
}

// The sentinels wrap at the ends of the type, as arithmetic of its width does.
template <typename T>
T BelowMinimum(T minimum) {
  // The subtraction runs in 64 bits, so it cannot overflow; only the cast back wraps. For int16_t
  // a minimum of -32768 gives 32767.
  return T(int64_t(minimum) - 1);
}

template <typename T>
T AboveMaximum(T maximum) {
  return T(int64_t(maximum) + 1);
}

}  // namespace

// ---- TNumberEdit ----

template <typename T>
TNumberEdit<T>::TNumberEdit(QWidget* parent, int id, T minimum, T maximum, bool emptyAllowed)
    : zem::ui::Edit(parent, id, Width<T>::kChars + 1),
      Minimum(minimum),
      Maximum(maximum),
      EmptyAllowed(emptyAllowed) {}

// With a range of 1 to 100, an empty text gives 0 and "abc" gives 101. A number outside the range,
// such as 250, comes back unchanged, since only CanClose compares with the limits.
template <typename T>
T TNumberEdit<T>::GetValue() const {
  char text[Width<T>::kChars + 1];
  GetText(text, Width<T>::kChars);
  if (text[0] == 0) return BelowMinimum(Minimum);
  int32_t value = 0, errorPos = 0;
  Width<T>::Parse(text, &value, &errorPos);
  if (errorPos != 0) return AboveMaximum(Maximum);
  return T(value);
}

template <typename T>
void TNumberEdit<T>::SetValue(T value) {
  // The 32-bit edit blanks only the value that stands for empty, so an empty field survives a
  // transfer out and back in.
  bool shown = Width<T>::kShowsOutOfRange ? value != BelowMinimum(Minimum)
                                          : Minimum <= value && value <= Maximum;
  SetText(shown ? std::to_string(value).c_str() : "");
}

template <typename T>
void TNumberEdit<T>::StepValue(bool up) {
  setFocus();
  T value = GetValue();
  // The sentinels step into the range: with 1 to 100, an empty field reads as 0 and goes up to 1,
  // and a text that is no number reads as 101 and goes down to 100. The test also keeps value + 1
  // and value - 1 within T.
  if (up ? value < Maximum : Minimum < value) {
    SetValue(T(up ? value + 1 : value - 1));
    SetModified(true);
  } else {
    zem::ui::MessageBeep(-1);
  }
}

// One value in or out of the transfer buffer; the buffer need not be aligned.
template <typename T>
uint16_t TNumberEdit<T>::Transfer(void* buffer, zem::ui::TransferDirection direction) {
  if (direction == zem::ui::TransferDirection::Get) {
    T value = GetValue();
    std::memcpy(buffer, &value, sizeof value);
  } else if (direction == zem::ui::TransferDirection::Set) {
    T value;
    std::memcpy(&value, buffer, sizeof value);
    SetValue(value);
  }
  // The size is answered for every direction, so a call that neither gets nor sets still learns
  // how far to advance in the buffer.
  return sizeof(T);
}

// Checks from the general to the particular: the base control, an empty text, no number, a
// fraction, then the range. The first failure shows its message and keeps the dialog open.
template <typename T>
bool TNumberEdit<T>::CanClose() {
  if (!zem::ui::Control::CanClose()) return false;
  char text[Width<T>::kChars + 1];
  GetText(text, Width<T>::kChars);
  if (text[0] == 0) return EmptyAllowed ? true : Refuse(this, kMsgFieldNotEmpty);
  int32_t value = 0, errorPos = 0;
  Width<T>::Parse(text, &value, &errorPos);
  if (errorPos != 0) return Refuse(this, kMsgEnterNumber);
  // The edits take whole numbers: a fraction is refused, not cut off.
  double exact = 0;
  ParseDoubleChecked(text, &exact, &errorPos);
  // 12.5 differs from its truncation 12 and is refused.
  if (exact != std::trunc(exact)) return Refuse(this, kMsgEnterNumber);
  // Compares the full 32-bit value before any cut to T; in a 16-bit edit 70000 would otherwise
  // pass as 4464.
  if (Minimum <= value && value <= Maximum) return true;
  TkrString format(Width<T>::kRangeMessage);
  char message[260];
  Width<T>::FormatRange(message, format.c_str(), Minimum, Maximum);
  return Refuse(this, message);
}

template <typename T>
bool TNumberEdit<T>::EvChar(char c) {
  if (c != '+' && c != '-') return false;
  StepValue(c == '+');
  return true;
}

template <typename T>
void TNumberEdit<T>::EvVScroll(int code) {
  if (code == zem::ui::SB_LINEUP)
    StepValue(true);
  else if (code == zem::ui::SB_LINEDOWN)
    StepValue(false);
  else
    setFocus();
}

template <typename T>
int32_t TNumberEdit<T>::EvSetValue(int32_t argument) {
  SetValue(T(argument));
  return 1;
}

// The template bodies exist only here; the header's extern declarations make other files link to
// these two instances.
template class TNumberEdit<int16_t>;
template class TNumberEdit<int32_t>;

TIntEdit::TIntEdit(QWidget* parent, int id, int16_t minimum, int16_t maximum, bool emptyAllowed)
    : TNumberEdit(parent, id, minimum, maximum, emptyAllowed) {}

TLongIntEdit::TLongIntEdit(QWidget* parent, int id, int32_t minimum, int32_t maximum,
                           bool emptyAllowed)
    : TNumberEdit(parent, id, minimum, maximum, emptyAllowed) {}

// ---- TOpenSaveData ----

TOpenSaveData::TOpenSaveData(uint32_t flags, const char* filter, const char* defaultExtension)
    : Flags(flags), Filter(NewStringCopy(filter)), DefExt(NewStringCopy(defaultExtension)) {}

// InitialDir is not freed, because it may point into FileName.
TOpenSaveData::~TOpenSaveData() {
  DeleteStringArray(Filter);
  DeleteStringArray(DefExt);
  delete[] FileName;
}

// ---- TBrowseButton ----

TBrowseButton::TBrowseButton(QWidget* parent, int id, TOpenSaveData* data, zem::ui::Edit* partner,
                             bool folderOnly)
    : zem::ui::Button(parent, id), data_(data), partner_(partner), folderOnly_(folderOnly) {}

void TBrowseButton::BNClicked() {
  if (!data_) return;
  constexpr int kMaxPath = 260;
  delete[] data_->FileName;
  // Frees the buffer of the previous click first; InitialDir may still point into it until it is
  // set again below.
  data_->FileName = new char[kMaxPath]();
  data_->MaxPath = kMaxPath;
  char text[kMaxPath];
  text[0] = 0;
  if (partner_) partner_->GetText(text, kMaxPath - 1);
  // FileName first carries the starting folder and is overwritten with the choice later. After a
  // cancel it still holds that folder, and the partner keeps its text.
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
  // Keeps the filter index for the next click.
  data_->FilterIndex = request.filterIndex;
  CopyStringBounded(data_->FileName, chosen.c_str(), kMaxPath - 1);
  // Tested again after the dialog, since the QPointer turns null if the edit was destroyed
  // meanwhile.
  if (!partner_) return;
  char result[kMaxPath];
  if (folderOnly_)
    SplitPathDirectory(result, data_->FileName, kMaxPath - 1);
  else
    CopyStringBounded(result, data_->FileName, kMaxPath - 1);
  partner_->SetText(result);
}

// ---- TFolderBtn ----

TFolderBtn::TFolderBtn(QWidget* parent, int id, zem::ui::Edit* partner)
    : zem::ui::Button(parent, id), partner_(partner) {}

void TFolderBtn::BNClicked() {
  char buffer[256];
  buffer[0] = 0;
  if (partner_) partner_->GetText(buffer, 255);
  // The partner's text is the starting folder; without a partner the dialog starts from an empty
  // one.
  std::string folder = buffer;
  if (!zem::ui::ShowFolderDialog(parentWidget(), TkrString(kBrowseFolderPrompt).c_str(), folder))
    return;
  CopyStringBounded(buffer, folder.c_str(), 255);
  if (partner_) partner_->SetText(buffer);
}

}  // namespace cvn
