// Built-in functions of memo and picture fields, the RAM text and the
// clipboard (see builtins_system.h).
//
// A memo or picture argument is a direct field reference; the function works
// on that relation's current record. Functions that write the record back
// (ReadMemo, LinkBlob, EmbedBlob) hold the record's edit mark for the time and
// release it on every way out, and, as every record write of the language,
// need the relation's edit right: without it they write nothing and yield 87.
#include <cstring>
#include <vector>

#include "engine/base/common.h"
#include "engine/base/linelist.h"
#include "engine/base/ramtext.h"
#include "engine/language/builtinargs.h"
#include "engine/language/builtins_system.h"
#include "engine/language/cgi.h"
#include "engine/language/language_context.h"
#include "engine/language/tokens.h"
#include "engine/language/zem02.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/dbase.h"
#include "engine/storage/fields.h"
#include "engine/storage/journal.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/zemtable.h"
#include "engine/storage/zemutils.h"

namespace zem::builtin {

namespace {

constexpr int16_t kNoCurrentRecord = 1;
constexpr int16_t kEditedElsewhere = 105;
constexpr int16_t kNoEditRight = 87;

bool Running() {
  return EvalMode() == kRunMode;
}

// A field argument behind '(' (first) or ',': a direct reference to a field
// of the type (memo or picture). Anything else is error 44.
bool FieldArgument(bool first, uint8_t type, int& h, int& n) {
  if (!ExpectToken(first ? '(' : ',')) return false;
  int32_t wanted = type == kFieldMemo ? kValueMemo : kValueBlob;
  if (PeekToken() != tok::kField) {
    uint8_t buf[kValueBufferSize] = {};
    int32_t kind = ReadArgument(0, buf);
    if (!Failed()) SetEvalErrorArg(44, KindMismatchText(kind, wanted));
    return false;
  }
  ReadCodeByte();
  h = ReadCodeByte();
  n = ReadCodeInt16();
  if (Failed()) return false;
  TZemTable* t = Relation(h);
  if (!t || h > OpenRelationCount() || n < 1 || n > t->fieldCount) {
    SetEvalError(58);
    return false;
  }
  uint8_t given = t->Field(n).TypeCode();
  if (given != type) {
    SetEvalErrorArg(44, KindMismatchText(FieldValueKind(given), wanted));
    return false;
  }
  return true;
}

// A function whose only argument is such a field: the field, and ')'.
bool OnlyFieldArgument(uint8_t type, int& h, int& n) {
  if (!FieldArgument(true, type, h, n)) return false;
  Close();
  return !Failed();
}

bool HasCurrentRecord(int h) {
  return Relation(h)->currentRecord > 0;
}

// The edit mark of relation h's current record, released when it goes out
// of scope.
struct EditMark {
  int h;
  bool held = false;
  bool gaveWay = false;  // the station file could not be asked (error 110)
  explicit EditMark(int relation) : h(relation) {
    const int answer = NetLockRecord(h);
    held = answer == 0;
    gaveWay = answer == 2;
  }
  ~EditMark() {
    if (held) NetUnlockRecord(h);
  }
};

// The checks before a record write: 0 to go on, else the result.
int16_t RecordWriteRefusal(int h, const EditMark* mark) {
  if (!HasCurrentRecord(h)) return kNoCurrentRecord;
  if ((Relation(h)->rights & kRightEdit) == 0) return kNoEditRight;
  if (mark && mark->gaveWay) return kNetLockingError;
  if (mark && !mark->held) return kEditedElsewhere;
  return 0;
}

std::vector<uint8_t> RecordImage(int h) {
  TZemTable& t = *Relation(h);
  std::vector<uint8_t> image(t.recordBuffer);
  image.resize(size_t(t.recordLength));
  return image;
}

// Stores the record buffer over the record read before (old image).
int16_t WriteBack(int h, const std::vector<uint8_t>& old) {
  bool keysChanged = false;
  return UpdateRelationRecord(h, old.data(), keysChanged, 0, true, true, false);
}

struct LineListOwner {
  TLineNode* lines = nullptr;
  ~LineListOwner() { FreeLineList(lines); }
};

}  // namespace

void ReadMemoFn() {
  int h = 0, n = 0;
  if (!FieldArgument(true, kFieldMemo, h, n)) return;
  ShortStr file = TextArgument(false);
  int32_t replace = Int(OptionalNumber(0));
  int32_t option = Int(OptionalNumber(0));
  Close();
  if (Failed()) return;
  Number(0);
  if (!Running() || !EvalWriteAllowed()) return;
  if (!HasCurrentRecord(h)) return Number(kNoCurrentRecord);
  EditMark mark(h);
  if (int16_t refused = RecordWriteRefusal(h, &mark)) return Number(refused);
  LineListOwner added;
  if (file.len()) {
    int16_t status = LoadTextLinesWrapped(file, added.lines, option != 0, 200);
    if (status != 0) return Number(status);
  }
  TZemTable& t = *Relation(h);
  std::vector<uint8_t> old = RecordImage(h);
  int32_t b = MemoFieldBlock(t, n);
  LineListOwner memo;
  // A text that cannot be read is not replaced by the added lines alone.
  if (replace == 0 && b != 0 && !ReadMemo(h, b, memo.lines) && MemoStatus() == kNetLockingError)
    return Number(kNetLockingError);
  TLineNode** tail = &memo.lines;
  while (*tail) tail = &(*tail)->next;
  *tail = added.lines;
  added.lines = nullptr;
  int16_t status = WriteMemo(h, n, b, memo.lines);
  if (status != 0) return Number(status);
  PutMemoFieldBlock(t, n, b);
  Number(WriteBack(h, old));
}

void CopyMemoFn() {
  int h = 0, n = 0;
  if (!FieldArgument(true, kFieldMemo, h, n)) return;
  ShortStr file = TextArgument(false);
  int32_t convert = Int(OptionalNumber(0));
  Close();
  if (Failed()) return;
  Number(0);
  if (!Running()) return;
  LineListOwner memo;
  int32_t b = HasCurrentRecord(h) ? MemoFieldBlock(*Relation(h), n) : 0;
  // A text that cannot be read does not become an empty file.
  if (b != 0 && !ReadMemo(h, b, memo.lines) && MemoStatus() == kNetLockingError)
    return SetEvalError(kNetLockingError);
  SaveTextLines(file, memo.lines, convert != 0);
}

void MemoStrFn() {
  int h = 0, n = 0;
  if (!OnlyFieldArgument(kFieldMemo, h, n)) return;
  ShortStr text;
  // Without the memo file's region the text is not known: an error, not an
  // empty text.
  if (Running() && HasCurrentRecord(h))
    if (int16_t status = MemoAsOneLine(h, n, text)) return SetEvalError(status);
  Text(text);
}

void Memo2HtmlFn() {
  int h = 0, n = 0;
  if (!FieldArgument(true, kFieldMemo, h, n)) return;
  ShortStr texts[5];
  for (ShortStr& t : texts) t = OptionalText();
  Close();
  if (Failed()) return;
  if (!Running()) return Number(0);
  Number(MemoToHtmlFile(h, n, texts[0], texts[1], texts[2], texts[3], texts[4]));
}

void MemoLenFn() {
  int h = 0, n = 0;
  if (!OnlyFieldArgument(kFieldMemo, h, n)) return;
  int32_t size = 0;
  if (Running() && HasCurrentRecord(h))
    if (int16_t status = MemoTextSize(h, n, size)) return SetEvalError(status);
  Number(size);
}

void DelMemoFn() {
  if (Running()) LanguageCtx().memo.reuseBlocks = Int(CurrentNumber()) == 1;
  Number(1);
}

void PlaySoundFn() {
  int h = 0, n = 0;
  if (!OnlyFieldArgument(kFieldPicture, h, n)) return;
  if (!Running()) return Number(0);
  const CursorServices& cursors = LanguageCtx().eval.procs.cursors;
  int cursor = cursors.createCursorOnCurrentRecord ? cursors.createCursorOnCurrentRecord(h) : 0;
  if (cursor <= 0) return SetEvalError(99);
  ShortStr name = Relation(h)->Field(n).Name();
  ZemPlaySoundProc play = LanguageCtx().hostProcs.output.PlaySound;
  int16_t answer = play ? play(int8_t(cursor), name.str().c_str()) : 0;
  cursors.deleteCursor(cursor);
  Number(answer);
}

void BlobSizeFn() {
  int h = 0, n = 0;
  if (!OnlyFieldArgument(kFieldPicture, h, n)) return;
  MarkUndetermined();
  int32_t b = HasCurrentRecord(h) ? MemoFieldBlock(*Relation(h), n) : 0;
  if (b <= 0) return Number(0);
  // The length is read under the region, as every read of the blob file:
  // without it the size is not known (an error, not 0).
  NetFileRegion region(h, 2);
  if (!region.Held()) return SetEvalError(kNetLockingError);
  int32_t length = BlobReadBegin(h, b);
  BlobReadEnd();
  Number(length > 2 ? length - 2 : 0);
}

void LinkBlobFn() {
  int h = 0, n = 0;
  if (!FieldArgument(true, kFieldPicture, h, n)) return;
  ShortStr file = TextArgument(false);
  int32_t kind = Int(OptionalNumber(0));
  Close();
  if (Failed()) return;
  Number(0);
  if (!Running() || !EvalWriteAllowed()) return;
  if (!HasCurrentRecord(h)) return Number(kEditedElsewhere);
  EditMark mark(h);
  if (int16_t refused = RecordWriteRefusal(h, &mark)) return Number(refused);
  TZemTable& t = *Relation(h);
  std::vector<uint8_t> old = RecordImage(h);
  // Without the region nothing is stored: the lock error is the answer.
  if (!NetLockFileRegion(h, 2, true, false)) return Number(kNetLockingError);
  int32_t b = StoreBlobFileLink(h, MemoFieldBlock(t, n), file, kind);
  NetLockFileRegion(h, 2, false, b > 0);
  if (b <= 0) return Number(-b);
  PutMemoFieldBlock(t, n, b);
  if (int16_t written = WriteBack(h, old)) SetEvalError(written);
}

void EmbedBlobFn() {
  int h = 0, n = 0;
  if (!FieldArgument(true, kFieldPicture, h, n)) return;
  ShortStr file = TextArgument(false);
  Close();
  if (Failed()) return;
  Number(0);
  if (!Running() || !EvalWriteAllowed()) return;
  if (!HasCurrentRecord(h)) return Number(kNoCurrentRecord);
  EditMark mark(h);
  if (int16_t refused = RecordWriteRefusal(h, &mark)) return Number(refused);
  auto load = LanguageCtx().eval.procs.cursors.loadFileIntoBlob;
  if (!load) return SetEvalErrorArg(52, ShortStr("EmbedBlob"));
  TZemTable& t = *Relation(h);
  std::vector<uint8_t> old = RecordImage(h);
  int32_t oldBlock = MemoFieldBlock(t, n);
  if (load(h, int16_t(n), file) <= 0) return Number(1);
  // The blob that the field held before is given up once the record is
  // stored without it.
  if (oldBlock > 0 && oldBlock != MemoFieldBlock(t, n)) QueueChainRelease(h, 2, oldBlock);
  Number(WriteBack(h, old));
}

void GetLinkedFileFn() {
  int h = 0, n = 0;
  if (!OnlyFieldArgument(kFieldPicture, h, n)) return;
  ShortStr name;
  if (Running() && HasCurrentRecord(h))
    if (int16_t status = GetBlobLinkName(h, n, name)) return SetEvalError(status);
  Text(name);
}

void SubstFn() {
  ShortStr placeholder = TextArgument(true);
  if (Failed() || !ExpectToken(',')) return;
  uint8_t buf[kValueBufferSize] = {};
  int32_t kind = ReadArgument(0, buf);
  if (Failed()) return;
  int result = 0;
  if (kind == kValueText) {
    ShortStr value = ValueText(buf);
    int32_t html = Int(OptionalNumber(0));
    Close();
    if (Failed()) return;
    if (Running()) result = ReplaceInRamText(placeholder, value.view(), html != 0);
  } else if (IsNumberLike(kind)) {
    int32_t r = Int(ValueNumber(buf));
    int32_t f = Int(NumberArgument(false));
    int32_t html = Int(OptionalNumber(0));
    Close();
    if (Failed()) return;
    if (Running()) result = ReplaceInRamTextByField(r, f, placeholder, html != 0);
    if (result == -kNetLockingError) return SetEvalError(kNetLockingError);
  } else {
    return SetEvalErrorArg(44, KindMismatchText(kind, kValueText));
  }
  Number(result);
}

void Text2ClipFn() {
  if (Running()) RamTextToClipboard();
  Number(0);
}

void Clip2TextFn() {
  if (Running()) ClipboardToRamText();
  Number(0);
}

void DbfToDatFn() {
  ShortStr dbase = TextArgument(true);
  ShortStr table = TextArgument(false);
  Close();
  if (Failed()) return;
  Number(0);
  if (!Running()) return;
  int16_t status = ReadDBaseIntoTable(dbase, table, nullptr, false);
  if (status > 0) SetEvalError(status);
}

}  // namespace zem::builtin
