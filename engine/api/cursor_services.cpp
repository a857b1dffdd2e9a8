// The cursor services that the export layer lends to the macro language and
// the job printer (engine/language/cursorsvc.h): cursors on a relation's
// current record, the reset of a relation's cursors, the marks of a host
// object's cursor, the position of a relation's newest cursor, the sort of
// marks and the load of a picture or sound file into a blob field.
#include "engine/api/cursor_services.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/api_context.h"
#include "engine/api/frame.h"
#include "engine/api/marks.h"
#include "engine/base/uppercas.h"
#include "engine/language/cursorsvc.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "platform/files.h"
#include "platform/osfiles.h"
#include "zemcore.h"

namespace zem {

namespace {

// The count includes the dot, so ".JPEG" takes five. A longer extension is cut to ten characters
// and still equals no entry of the table.
constexpr int kMaxExtension = 10;
constexpr int32_t kBlobBlock = 32767;
// This is 2^31 - 1, which a double holds exactly, so host numbers and file sizes can be compared
// with it before any cast to int32.
constexpr double kMaxRecordNumber = 2147483647.0;

// The newest cursor is the one with the highest handle: with cursors 2 and 5 on r the answer is 5.
// Null stands for an invalid relation or one without a cursor.
TTableCursor* NewestCursorOn(int r) {
  if (!IsValidRelation(r)) return nullptr;
  for (int h = kMaxCursors; h >= 1; --h)
    if (TTableCursor* c = CursorOf(h); c && c->relation == r) return c;
  return nullptr;
}

TTableCursor* HostObjectTable(int16_t object) {
  return CursorOf(CursorOfHostObject(object));
}

int16_t DeleteCursorService(int cursor) {
  return DeleteCursor(cursor);
}

}  // namespace

// Copies only the record and its number from the relation. Marks and access order stay as
// CreateCursor made them, and no linked records are read.
int CreateCursorOnCurrentRecord(int r) {
  int h = CreateCursor(r);
  if (h <= 0) return h;
  TTableCursor& c = *CursorOf(h);
  const TZemTable& t = *Relation(r);
  // The two buffers can differ in length, so the shorter one bounds the copy.
  size_t n = std::min(t.recordBuffer.size(), c.recordBuffer.size());
  if (n) std::memcpy(c.recordBuffer.data(), t.recordBuffer.data(), n);
  c.currentRecord = t.currentRecord;
  return h;
}

// Unlike CreateCursorOnCurrentRecord, this takes over the relation's state through
// TakeCursorState, the step that also follows a storage read in ReadCursorWithLinks.
int CreateCursorWithRelationState(int r) {
  int h = CreateCursor(r);
  if (h <= 0) return h;
  TTableCursor* c = CursorOf(h);
  if (c) TakeCursorState(*c);
  return h;
}

// The cursors stay open and keep their access order. One in mark order then has no marks to walk,
// so MoveCursorToFirst answers -201 for it.
void ResetRelationCursors(int r) {
  for (int h = 1; h <= kMaxCursors; ++h) {
    TTableCursor* c = CursorOf(h);
    if (!c || c->relation != r) continue;
    MarkListClear(c->marks);
    MarkListClear(c->accessMarks);
    c->currentRecord = 0;
    std::fill(c->recordBuffer.begin(), c->recordBuffer.end(), uint8_t(0));
  }
}

// An object without a cursor gives -1, which keeps it apart from a cursor with no marks, 0.
int32_t HostObjectMarkCount(int16_t object) {
  TTableCursor* c = HostObjectTable(object);
  return c ? c->marks.count : -1;
}

// Record 0 asks about the cursor's current record: at record 17, a call with 0 tests 17.
int16_t HostObjectIsMarked(int16_t object, int32_t record) {
  TTableCursor* c = HostObjectTable(object);
  if (!c) return 0;
  return MarkListContains(c->marks, record == 0 ? c->currentRecord : record) ? 1 : 0;
}

// Replaces the marks instead of adding to them, and a zero ends the list early: 3, 2.5, 7, 0, 9
// leaves marks 3 and 7. A null array just clears the marks.
int16_t HostObjectSetMarks(int16_t object, const double* numbers, int16_t count) {
  TTableCursor* c = HostObjectTable(object);
  if (!c) return 0;
  MarkListClear(c->marks);
  for (int i = 0; numbers && i < count; ++i) {
    double v = numbers[i];
    if (v == 0) break;
    // Only whole record numbers that an int32 holds.
    if (!(v >= 1 && v <= kMaxRecordNumber) || std::floor(v) != v) continue;
    // The cast is in range because of the test above, which NaN fails too.
    MarkListAppend(c->marks, int32_t(v));
  }
  return 0;
}

int16_t HostObjectGetMarks(int16_t object, double* numbers, int16_t count) {
  TTableCursor* c = HostObjectTable(object);
  if (!c || !numbers || count <= 0) return 0;
  // Unused places stay 0, the end sign HostObjectSetMarks reads: marks 4 and 9 in an array of four
  // give 4, 9, 0, 0. Marks beyond count are left out.
  std::fill(numbers, numbers + count, 0.0);
  int i = 0;
  for (TMarkNode* n = c->marks.first; n && i < count; n = n->next) numbers[i++] = n->number;
  return 0;
}

int32_t RelationMarkPosition(int r) {
  TTableCursor* c = NewestCursorOn(r);
  if (!c) return -1;
  // Outside mark order the record number itself serves as the position.
  if (c->accessMode != kAccessMarks) return c->currentRecord;
  return MarkListPositionOf(c->accessMarks, c->currentRecord);
}

int32_t RelationAccessMarkCount(int r) {
  TTableCursor* c = NewestCursorOn(r);
  return c ? c->accessMarks.count : -1;
}

int PictureKindOfPath(const ShortStr& path) {
  std::string_view p = path.view();
  // The folder part is cut off first, so that a dot in a folder name does not count as the start
  // of an extension.
  size_t slash = p.find_last_of("/\\:");
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return 0;
  ShortStr ext(name.substr(dot, kMaxExtension));
  UpperStrGerman(ext);
  static const struct {
    const char* ext;
    int kind;
  } kinds[] = {{".BMP", 1}, {".DIB", 1}, {".PCX", 2}, {".WAV", 3},
               {".WMF", 4}, {".GIF", 5}, {".JPG", 6}, {".JPEG", 6}};
  for (const auto& k : kinds)
    if (ext == k.ext) return k.kind;
  return 0;
}

// Returns the file's size without the kind word, or 0 when the load is refused or fails. The new
// blob goes into the field of the relation's record, not into a cursor's buffer.
int32_t LoadFileIntoBlob(int r, int16_t field, const ShortStr& path) {
  int kind = PictureKindOfPath(path);
  if (kind == 0 || !IsValidRelation(r)) return 0;
  TZemTable& t = *Relation(r);
  // The range test must come before Field(field) is called.
  if (field < 1 || field > t.fieldCount || t.Field(field).TypeCode() != kFieldPicture) return 0;
  // A host's blob write in progress keeps the one transfer.
  if (Ctx().frame.blobWriteLock != 0) return 0;
  std::string native = platform::NativeFileName(path.view());
  int fd = -1;
  if (platform::OpenShared(native, platform::FileAccess::kRead, platform::FileShare::kDenyNone,
                           false, false, &fd) != 0)
    return 0;
  struct stat st {};
  int32_t loaded = 0;
  // The blob holds a 2-byte kind word before the file: a file of 2 GiB or
  // more does not fit. Without the region of the blob file nothing is loaded.
  if (platform::Os().Fstat(fd, &st) == 0 && st.st_size <= kMaxRecordNumber - 2 &&
      NetLockFileRegion(r, 2, true, false)) {
    // The size is at most 2147483645 here, so size + 2 still fits an int32.
    int32_t size = int32_t(st.st_size);
    if (BlobWriteBegin(r, 0, size + 2) == 0) {
      // A JPG, kind 6, gives the bytes 12 and 0.
      const char header[2] = {char(kind * 2), 0};  // int16, little-endian
      BlobWriteChunk(2, header);
      std::vector<char> block(kBlobBlock);
      off_t offset = 0;
      bool ok = true;
      // A short read ends the loop: 40000 bytes arrive as 32767 and 7233. A file of exactly 32767
      // bytes needs a second read that returns 0.
      for (;;) {
        ssize_t got = platform::PreadFull(fd, block.data(), block.size(), offset);
        if (got < 0) ok = false;
        if (got <= 0) break;
        BlobWriteChunk(int32_t(got), block.data());
        offset += got;
        if (got < kBlobBlock) break;
      }
      // The transfer is ended after a failed read too, which also yields the block needed to free
      // the chain.
      int32_t b = BlobWriteEnd();
      // Comparing offset with size catches a file that grew or shrank after Fstat.
      if (BlobStatus() == 0 && ok && offset == size) {
        t.recordBuffer.resize(size_t(t.recordLength));
        PutMemoFieldBlock(t, field, b);
        loaded = size;
      } else if (BlobStatus() == 0 && b != 0) {
        // No field refers to this chain, so it is given back here.
        FreeBlobChain(r, b);
      }
    }
    // Every path that got the region passes here, so no early return may be added above.
    NetLockFileRegion(r, 2, false, loaded > 0);
  }
  platform::CloseFile(fd);
  return loaded;
}

// The services are called through these pointers, so a changed signature must be changed in
// CursorServices as well.
void InstallCursorServices(EngineContext& c) {
  CursorServices& s = c.eval.procs.cursors;
  s.createCursorOnCurrentRecord = &CreateCursorOnCurrentRecord;
  s.createCursorWithRelationState = &CreateCursorWithRelationState;
  s.deleteCursor = &DeleteCursorService;
  s.resetRelationCursors = &ResetRelationCursors;
  s.hostObjectMarkCount = &HostObjectMarkCount;
  s.hostObjectIsMarked = &HostObjectIsMarked;
  s.hostObjectSetMarks = &HostObjectSetMarks;
  s.hostObjectGetMarks = &HostObjectGetMarks;
  s.relationMarkPosition = &RelationMarkPosition;
  s.relationAccessMarkCount = &RelationAccessMarkCount;
  s.sortMarkList = &SortMarkList;
  s.loadFileIntoBlob = &LoadFileIntoBlob;
}

}  // namespace zem
