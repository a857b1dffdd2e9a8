/*
 * Carries one request for a record of another table, from the control or window that raises it to
 * the window that runs it and back. The constructor copies the names and sets State from the
 * table's handle, and a derived constructor may then replace State with a more exact refusal.
 * GetPrompt gives the text, where a caption of the entry's own goes before the default sentence
 * for its kind, and OpenDataSource gives a new source that the caller owns. The chosen record goes
 * back through the Edit or Control pointer, which the entry does not own and which may be null.
 * Every prompt is cut to the length passed in, so a buffer needs length + 1 bytes.
 */
#include "runtime/datawin/adlentry.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "include/zemcore.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

// Both lengths count characters without the closing zero, which is why the buffers below are
// declared with one byte more.
constexpr int16_t kNameLength = 44;
constexpr int16_t kTextLength = 255;

// Prompt texts.
constexpr int kNewLinkedBegin = 51613;
constexpr int kNewLinkedEnd = 51614;
constexpr int kEntryFor = 51615;
constexpr int kSelectOrEnter = 51616;
constexpr int kRecordFor = 51617;
constexpr int kLinkedRecordsFor = 52307;
constexpr int kRecordsFor = 52311;
constexpr int kMarkOrEnter = 52312;

// The length is the limit of the whole buffer and not of the piece, so successive calls fill the
// same buffer until it is full.
void Append(char* buffer, int16_t length, const char* piece) {
  AppendStringBounded(buffer, piece ? piece : "", length);
}

// The temporary string lives until the call returns, so its characters stay valid while they are
// appended.
void Append(char* buffer, int16_t length, int id) {
  Append(buffer, length, TkrString(id).c_str());
}

bool HasText(const char* text) {
  return text && *text;
}

// A piece of a prompt: a text (null counts as empty) or a program string's id.
struct TPromptPiece {
  // Neither constructor is explicit, so a braced list can mix texts and string ids, as the
  // GetPrompt methods do.
  TPromptPiece(const char* text) : Text(text) {}
  TPromptPiece(int id) : Id(id), IsId(true) {}
  const char* Text = nullptr;
  int Id = 0;
  bool IsId = false;
};

// The prompt made of its pieces, cut to length.
void BuildPrompt(char* buffer, int16_t length, std::initializer_list<TPromptPiece> pieces) {
  // The buffer is emptied first because the pieces are only ever appended; old content would
  // otherwise stay in front of the prompt.
  buffer[0] = 0;
  for (const TPromptPiece& piece : pieces) {
    if (piece.IsId)
      Append(buffer, length, piece.Id);
    else
      Append(buffer, length, piece.Text);
  }
}

// An entry's own caption, when it has one, is its whole prompt.
bool CopyCaption(const char* caption, char* buffer, int16_t length) {
  // False leaves the buffer untouched, so the caller can go on to its default prompt.
  if (!HasText(caption)) return false;
  CopyStringBounded(buffer, caption, length);
  return true;
}

}  // namespace

// Asks the engine for the relation's index names as one comma-separated list and compares them one
// by one. For "A.NAME,A.ID" and the name "a.id" the first part fails, the second matches and index
// receives "A.ID". The result is emptied first, so it is a valid empty string after a failure too.
bool FindIndexName(int8_t relation, const char* name, char* index) {
  index[0] = 0;
  if (relation <= 0 || !name) return false;
  // Room for 16 names of 44 characters with a comma each, 720 in all, and the closing zero.
  char names[16 * (kNameLength + 1) + 1] = "";
  if (ZemRltnGetIndexNames(relation, names, int16_t(sizeof names - 1)) != 0) return false;
  for (const char* p = names; *p;) {
    const char* end = std::strchr(p, ',');
    std::string one = end ? std::string(p, size_t(end - p)) : std::string(p);
    if (StringsEqualNoCase(one.c_str(), name)) {
      // The engine's own spelling is copied, not the caller's, since this text is later passed on
      // as the access name.
      CopyStringBounded(index, one.c_str(), kNameLength);
      return true;
    }
    if (!end) break;
    p = end + 1;
  }
  return false;
}

// ---- TAdlEntry ----

TAdlEntry::TAdlEntry(int16_t kind, TDataSource* master, const char* relation, const char* form)
    : Kind(kind),
      RelationName(NewStringCopy(relation)),
      FormName(NewStringCopy(form)),
      Master(master) {
  // The handle only decides State here and is not kept; OpenDataSource looks it up again, so a
  // table closed in the meantime is noticed there.
  int8_t handle = 0;
  if (relation && std::strcmp(relation, "@") == 0)
    handle = master ? master->GetRltnHdl() : 0;
  else
    handle = ZemGetRltnHdl(relation ? relation : "");
  State = handle > 0 ? kAdlReady : kAdlTableNotOpen;
}

TAdlEntry::~TAdlEntry() {
  DeleteStringArray(RelationName);
  DeleteStringArray(FormName);
  DeleteStringArray(Caption);
}

void TAdlEntry::SetCaption(const char* text) {
  ReplaceNewString(&Caption, text);
}

void TAdlEntry::MasterRelationName(char* buffer, int16_t length) const {
  // Without a master the name stays empty and the prompt is built around an empty piece.
  buffer[0] = 0;
  if (Master) Master->GetRltnName(buffer, length, false);
}

void TAdlEntry::GetPrompt(char* buffer, int16_t length) {
  if (!buffer || length < 0 || CopyCaption(Caption, buffer, length)) return;
  // Only the two append kinds have a default sentence at this level; derived classes supply those
  // of their own kinds.
  if (Kind != kAdlLinkedAppend && Kind != kAdlLinkedAppendOne) return;
  char relation[kNameLength + 1];
  MasterRelationName(relation, kNameLength);
  BuildPrompt(buffer, length, {kNewLinkedBegin, relation, kNewLinkedEnd});
}

// Resolves the table again, opens a source of its own over it and puts it on the first record.
// Null means that the table or the source is not open, and in the second case the source made here
// is deleted before returning.
TDataSource* TAdlEntry::OpenDataSource() {
  int8_t handle = 0;
  if (RelationName && std::strcmp(RelationName, "@") == 0)
    handle = Master ? Master->GetRltnHdl() : 0;
  else
    handle = ZemGetRltnHdl(GetRelationName());
  if (handle <= 0) return nullptr;
  auto* source = new TZemDataSource(uint8_t(handle));
  if (!source->IsOpen()) {
    delete source;
    return nullptr;
  }
  char name[kNameLength + 1] = "";
  source->GetRltnName(name, kNameLength, false);
  // For a relation named ORDERS the wanted index is "ORDERS.ID". When there is no such index the
  // source keeps the order it was opened with.
  std::string wanted = std::string(name) + ".ID";
  char index[kNameLength + 1];
  if (FindIndexName(handle, wanted.c_str(), index)) source->SetAccess(index);
  // A first record whose read lock gave way: the list starts on no record
  // and its view shows why.
  if (source->MoveTo(kMoveFirst) == kDsLockError)
    source->KeepReadError();
  else
    source->ForgetReadError();
  return source;
}

// ---- TSTableEntry ----

TSTableEntry::TSTableEntry(int16_t kind, TDataSource* master, const char* ownColumn,
                           const char* relation, const char* form, const char* searchColumn,
                           TAdlValueEdit* edit)
    : TAdlEntry(kind, master, relation, form),
      OwnColumn(NewStringCopy(ownColumn)),
      SearchColumn(NewStringCopy(searchColumn)),
      Edit(edit) {
  EntryClass = 2;
  // This comes after the base constructor and replaces its result, so a missing search column is
  // reported even when the table is not open either.
  if (!HasText(searchColumn)) State = kAdlNoSearchColumn;
}

TSTableEntry::~TSTableEntry() {
  DeleteStringArray(OwnColumn);
  DeleteStringArray(SearchColumn);
}

void TSTableEntry::GetPrompt(char* buffer, int16_t length) {
  if (!buffer || length < 0 || CopyCaption(Caption, buffer, length)) return;
  if (Kind == kAdlValueText) {
    // The text is held in a local string because the prompt pieces keep only a pointer to its
    // characters.
    std::string text = Edit ? Edit->GetText() : std::string();
    BuildPrompt(buffer, length, {kEntryFor, text.c_str(), kSelectOrEnter});
  } else if (Kind == kAdlValueLookup) {
    char relation[kNameLength + 1];
    MasterRelationName(relation, kNameLength);
    BuildPrompt(buffer, length, {kRecordFor, relation, ".", OwnColumn, kSelectOrEnter});
  }
}

void TSTableEntry::GetSearchValue(char* buffer, int16_t length) {
  // The search column counts only together with an own column; otherwise the caller gets an empty
  // string.
  CopyStringOrEmpty(buffer, HasText(OwnColumn) ? SearchColumn : "", length);
}

void TSTableEntry::SetEditValue(const char* text) {
  if (!Edit) return;
  // The order matters: SetText clears the modify flag, so the flag has to be set afterwards or the
  // new value would look unchanged.
  Edit->SetText(text);
  Edit->SetModified(true);
}

// ---- TLinkEntry ----

TLinkEntry::TLinkEntry(int16_t kind, TDataSource* master, const char* ownColumn,
                       const char* relation, const char* form, TAdlLinkEdit* edit)
    : TAdlEntry(kind, master, relation, form), OwnColumn(NewStringCopy(ownColumn)), Edit(edit) {
  EntryClass = 2;
  // The check needs an open table, so a state already set by the base constructor is left alone.
  // The handle is found by the same "@" rule as there.
  if (State == kAdlReady) {
    int8_t handle = std::strcmp(GetRelationName(), "@") == 0 && master
                        ? master->GetRltnHdl()
                        : ZemGetRltnHdl(GetRelationName());
    if (!ZemRltnIsAdlRltn(handle)) State = kAdlNoAutoNumber;
  }
}

TLinkEntry::~TLinkEntry() {
  DeleteStringArray(OwnColumn);
}

void TLinkEntry::GetPrompt(char* buffer, int16_t length) {
  if (!buffer || length < 0 || CopyCaption(Caption, buffer, length)) return;
  if (Kind == kAdlLinkText) {
    char text[kTextLength + 1];
    GetEditText(text, kTextLength);
    BuildPrompt(buffer, length, {kEntryFor, text, kSelectOrEnter});
  } else if (Kind == kAdlLinkLookup) {
    char relation[kNameLength + 1];
    MasterRelationName(relation, kNameLength);
    BuildPrompt(buffer, length, {kRecordFor, relation, ".", OwnColumn, kSelectOrEnter});
  }
}

void TLinkEntry::GetLinkValue(int32_t& record, char* buffer, int16_t length) {
  // Record 0 means that the edit points to nothing; the buffer is then left as the caller passed
  // it.
  record = Edit ? Edit->GetLinkValue() : 0;
  if (record != 0 && buffer) GetEditText(buffer, length);
}

void TLinkEntry::GetEditText(char* buffer, int16_t length) {
  CopyStringOrEmpty(buffer, Edit ? Edit->GetLinkText().c_str() : "", length);
}

void TLinkEntry::SetLinkValue(int32_t record, const char* text) {
  if (Edit) Edit->SetLinkValue(record, text);
}

// ---- TRelationEntry ----

TRelationEntry::TRelationEntry(int16_t kind, TDataSource* master, const char* ownColumn,
                               const char* relation, const char* form, TAdlRowControl* control)
    : TAdlEntry(kind, master, relation, form),
      OwnColumn(NewStringCopy(ownColumn)),
      Control(control) {
  EntryClass = 2;
}

TRelationEntry::~TRelationEntry() {
  DeleteStringArray(OwnColumn);
}

void TRelationEntry::GetPrompt(char* buffer, int16_t length) {
  if (!buffer || length < 0 || CopyCaption(Caption, buffer, length)) return;
  if (Kind == kAdlRelationRows) {
    char text[kTextLength + 1];
    GetCurrentRowText(text, kTextLength);
    BuildPrompt(buffer, length, {kEntryFor, text, kSelectOrEnter});
  } else if (Kind == kAdlRelationLookup) {
    char relation[kNameLength + 1];
    MasterRelationName(relation, kNameLength);
    BuildPrompt(buffer, length, {kRecordsFor, relation, ".", OwnColumn, kMarkOrEnter});
  }
}

void TRelationEntry::AddRelationRow(int32_t record, const char* text) {
  if (Control) Control->AddRow(record, text);
}

void TRelationEntry::SetRowValue(int32_t record, const char* text) {
  if (Control) Control->SetRowValue(CurrentRow, record, text);
}

void TRelationEntry::GetCurrentRowText(char* buffer, int16_t length) {
  // A row that does not exist gives an empty text, so the buffer is a valid string in either case.
  if (!Control || !Control->GetRowText(CurrentRow, buffer, length))
    CopyStringOrEmpty(buffer, "", length);
}

bool TRelationEntry::IsCurrentRowNew() {
  // Only -1 counts as new. A row past the end answers 0 and is therefore not taken for a typed
  // one.
  return Control && Control->GetRowTarget(CurrentRow) == -1;
}

bool TRelationEntry::NextRow() {
  // With 3 rows, CurrentRow 1 moves on to 2, and the next call returns false because 2 + 1 reaches
  // the count. CurrentRow then stays on the last row.
  if (!Control || CurrentRow + 1 >= Control->CountRows()) return false;
  ++CurrentRow;
  return true;
}

// ---- TAdlLinkedView ----

TAdlLinkedView::TAdlLinkedView(int16_t kind, TDataSource* master, const char* relation,
                               const char* form)
    : TAdlEntry(kind, master, relation, form) {
  // The two append kinds narrow the action mask, while a plain linked view keeps the base value
  // -1, in which every bit is set.
  if (kind == kAdlLinkedAppendOne) {
    EntryClass = 1;
    ActionMask = 1;
  } else if (kind == kAdlLinkedAppend) {
    EntryClass = 1;
    ActionMask = 9;
  } else {
    EntryClass = 2;
  }
}

void TAdlLinkedView::GetPrompt(char* buffer, int16_t length) {
  if (!buffer || length < 0) return;
  // A caption and the append kinds are handled by the base class, so the sentence below serves
  // only a linked view without a caption.
  if (HasText(Caption) || Kind == kAdlLinkedAppend || Kind == kAdlLinkedAppendOne) {
    TAdlEntry::GetPrompt(buffer, length);
    return;
  }
  char relation[kNameLength + 1];
  MasterRelationName(relation, kNameLength);
  BuildPrompt(buffer, length, {kLinkedRecordsFor, relation, "."});
}

TDataSource* TAdlLinkedView::OpenDataSource() {
  std::string name = GetRelationName();
  int8_t handle = ZemGetRltnHdl(name.c_str());
  // A name without a dot is taken whole, because find then returns npos: both "ORDERS" and
  // "ORDERS.X" lead to "ORDERS.ID".
  std::string wanted = name.substr(0, name.find('.')) + ".ID";
  char index[kNameLength + 1] = "";
  char description[kTextLength + 1] = "";
  // A missing index or a failed description leaves the description empty, and the source is still
  // tried with it; whether it opened decides the result.
  if (FindIndexName(handle, wanted.c_str(), index) &&
      ZemRltnGetIndexDesc(handle, index, description, kTextLength, 1) < 0)
    description[0] = 0;
  auto* source = new TZemDataSource(name.c_str(), Master, description);
  if (!source->IsOpen()) {
    delete source;
    return nullptr;
  }
  return source;
}

// ---- TModalExecution ----

TModalExecution::TModalExecution(int16_t kind, const char* relation, const char* form,
                                 const char* caption)
    : TAdlEntry(kind, nullptr, relation, form) {
  SetCaption(caption);
}

void TModalExecution::GetPrompt(char* buffer, int16_t length) {
  if (!buffer || length < 0) return;
  // Unlike the base method this always writes the buffer, with an empty text when there is no
  // caption.
  CopyStringBounded(buffer, HasText(Caption) ? Caption : "", length);
}

}  // namespace cvn
