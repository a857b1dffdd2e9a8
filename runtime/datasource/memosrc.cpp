// The memo and picture/sound values of the engine data source: values that
// controls hand over wait in the field descriptors until the record is
// posted, and are then written to the column through its stream; the blob
// column's format with its writer and readers.
//
// Blob column "$n" (little-endian):
//   empty when the value has neither picture nor file; else
//   2 header h: even, h = kind x 2, the data follow (embedded);
//              odd, h = kind x 2 - 1, a string follows (u16 length and the
//              bytes): the linked file's path relative to the relation's
//              directory
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/paths.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datasource/fmttext.h"
#include "runtime/datasource/zemstream.h"
#include "runtime/imaging/krpicture.h"
#include "runtime/krlib/krpath.h"

namespace cvn {

namespace {

// Characters without the terminator; the buffers below are one byte larger and start zeroed.
constexpr int kMaxPath = 259;

TFormattedText* LoadMemo(TkrStream& stream) {
  // GetMemoText passes a memory stream that has just been written and stands at its end, while
  // LoadFromStream reads from the current position.
  stream.Seek(0);
  auto* text = new TFormattedText(30, 10);
  text->LoadFromStream(stream, false);
  return text;
}

// The blob's header: its picture kind and whether the data follow.
void ReadHeader(TkrStream& stream, int32_t& format, bool& embedded) {
  int32_t h = 0;
  stream.ReadInt16(h);
  // Undoes both forms of the header with one formula: 6 gives kind 3 with the data embedded, 5
  // gives kind 3 with a linked path.
  format = (h + 1) / 2;
  embedded = (h + 1) % 2 != 0;
}

}  // namespace

std::string MakeLinkedPathAbsolute(const std::string& directory, const char* stored) {
  if (stored == nullptr || stored[0] == 0) return std::string();
  char path[kMaxPath + 1] = {};
  // If no absolute path can be formed, the stored text is returned as it is.
  if (MakeAbsolutePath(path, stored, directory.c_str(), kMaxPath) == -1) return stored;
  return zem::platform::ResolveExistingPath(path).substr(0, kMaxPath);
}

std::string MakeLinkedPathRelative(const std::string& directory, const char* path) {
  if (path == nullptr || path[0] == 0) return std::string();
  char relative[kMaxPath + 1] = {};
  MakeRelativePath(relative, path, directory.c_str(), kMaxPath);
  return relative;
}

std::string TZemDataSource::RelationDirectory() {
  char directory[kMaxPath + 1] = {};
  // A failed call leaves the buffer blank rather than with whatever was put into it.
  if (ZemRltnGetDir(GetRltnHdl(), directory, kMaxPath) != 0) directory[0] = 0;
  AppendPathBackslash(directory, kMaxPath);
  return directory;
}

TMemoDataField* TZemDataSource::MemoField(const char* field, int16_t* number) {
  int16_t n = GetFieldNo(field != nullptr ? field : "");
  if (number) *number = n;
  // Null both for an unknown name and for a field of another kind; the number is handed out before
  // the cast and so is set in either case.
  return dynamic_cast<TMemoDataField*>(GetField(n));
}

TBlobDataField* TZemDataSource::BlobField(const char* field, int16_t* number) {
  int16_t n = GetFieldNo(field != nullptr ? field : "");
  if (number) *number = n;
  return dynamic_cast<TBlobDataField*>(GetField(n));
}

TFormattedText* TZemDataSource::GetMemoText(const char* field) {
  // Without a current record there is no column to read, except while one is being appended, when
  // pending values may exist. Each path returns a new object that the caller has to delete.
  if (RecordCount() <= 0 && state_ != kStateAppend) return new TFormattedText(1, 1);
  TMemoDataField* memo = MemoField(field);
  if (memo != nullptr && memo->Pending != nullptr) {
    TMemStream stream(1024, 1024);
    // A pending memo takes precedence over the column. It passes through a memory stream, so the
    // caller gets a separate text and not the control's own.
    memo->Pending->WriteMemo(stream);
    return LoadMemo(stream);
  }
  TZemMemoStream stream(table_, ColumnAddress(field).c_str(), TZemStream::kModeRead);
  return LoadMemo(stream);
}

void TZemDataSource::SetMemoObject(const char* field, IMemoView* memo) {
  int16_t n = 0;
  TMemoDataField* descriptor = MemoField(field, &n);
  if (descriptor == nullptr) return;
  // Only the pointer is kept. WriteMemo runs when the record is posted or the text is read, so
  // changes made until then count, and the view has to live until the pointer is replaced or
  // forgotten. Null withdraws a pending value.
  descriptor->Pending = memo;
  // Sent after the pointer is stored, so that a listener reading the field back gets the new
  // value.
  Notify(TDataNotification::FieldChanged, n);
}

bool TZemDataSource::IsMemoObject(const char* field, IMemoView* memo) {
  TMemoDataField* descriptor = MemoField(field);
  // The null check keeps a null argument from matching a field that has nothing pending.
  return descriptor != nullptr && descriptor->Pending != nullptr && descriptor->Pending == memo;
}

void TZemDataSource::SetBlobObject(const char* field, TBlob* blob) {
  int16_t n = 0;
  TBlobDataField* descriptor = BlobField(field, &n);
  if (descriptor == nullptr) return;
  descriptor->Pending = blob;
  Notify(TDataNotification::FieldChanged, n);
}

bool TZemDataSource::IsBlobObject(const char* field, TBlob* blob) {
  TBlobDataField* descriptor = BlobField(field);
  return descriptor != nullptr && descriptor->Pending != nullptr && descriptor->Pending == blob;
}

TBlob* TZemDataSource::GetBlob(const char* field) {
  if (RecordCount() <= 0 && state_ != kStateAppend) return new TBlob(0, true, nullptr, nullptr);
  TBlobDataField* descriptor = BlobField(field);
  if (descriptor != nullptr && descriptor->Pending != nullptr)
    return new TBlob(*descriptor->Pending);
  TZemBlobStream stream(table_, ColumnAddress(field).c_str(), TZemStream::kModeRead, 0);
  // An unreadable column and an empty one both give the empty blob: kind 0, no path, no picture.
  if (stream.Status != 0 || stream.GetSize() < 1) return new TBlob(0, true, nullptr, nullptr);
  int32_t format = 0;
  bool embedded = true;
  ReadHeader(stream, format, embedded);
  // ReadHeader has moved the stream past the two header bytes, so the picture is read from its own
  // first byte.
  if (embedded) return new TBlob(format, true, nullptr, MakeGraphicFromStream(stream, format));
  char* stored = stream.ReadString();
  if (stored == nullptr) return new TBlob(0, true, nullptr, nullptr);
  std::string path = MakeLinkedPathAbsolute(RelationDirectory(), stored);
  DeleteStringArray(stored);
  // A linked blob carries just the path; the file is not opened here.
  return new TBlob(format, false, path.c_str(), nullptr);
}

TkrStream* TZemDataSource::OpenBlobStream(const char* field, int32_t& format) {
  auto stream = std::make_unique<TZemBlobStream>(table_, ColumnAddress(field).c_str(),
                                                 TZemStream::kModeRead, 0);
  // On this return format keeps the value the caller gave it.
  if (stream->Status != 0 || stream->GetSize() < 1) return nullptr;
  bool embedded = true;
  ReadHeader(*stream, format, embedded);
  // Released to the caller, who reads on from behind the header and deletes the stream.
  if (embedded) return stream.release();
  char* stored = stream->ReadString();
  // Closes the column before the linked file is opened; the string is a separate allocation and
  // outlives the stream.
  stream.reset();
  std::string path = MakeLinkedPathAbsolute(RelationDirectory(), stored);
  DeleteStringArray(stored);
  return new TkrFileStream(path.c_str(), TkrFileStream::kRead);
}

// The column a pending value goes to: the engine's transfer resolves the
// name as an expression, in which "$" and a number name the relation's field
// of that number whatever the column is called.
std::string TZemDataSource::ColumnName(int16_t column) {
  return "$" + std::to_string(column);
}

std::string TZemDataSource::ColumnAddress(const char* field) {
  int16_t n = GetFieldNo(field != nullptr ? field : "");
  // A known field is addressed by number, the third as "$3". Any other name goes to the engine
  // unchanged.
  return n > 0 ? ColumnName(n) : std::string(field != nullptr ? field : "");
}

bool TZemDataSource::WriteBlob(int16_t column, TBlob& blob) {
  std::string name = ColumnName(column);
  // Opening for writing with size 0 and writing nothing is how an empty value is stored.
  if (!blob.HasPath() && blob.Picture == nullptr) {
    TZemBlobStream stream(table_, name.c_str(), TZemStream::kModeWrite, 0);
    return stream.Status == 0;
  }
  if (!blob.Embedded) {
    std::string path = MakeLinkedPathRelative(RelationDirectory(), blob.GetPath());
    // The 4 extra bytes are the header and the string's length word, so a path of 20 characters
    // takes 24. The header is odd here: kind 3 is written as 5.
    TZemBlobStream stream(table_, name.c_str(), TZemStream::kModeWrite, int32_t(path.size()) + 4);
    stream.WriteInt16(blob.Format * 2 - 1);
    stream.WriteString(path.c_str());
    return stream.Status == 0;
  }
  if (blob.HasPath()) {
    // The column is opened only once the file is: a file that cannot be read
    // leaves the column as it was.
    TkrFileStream file(blob.GetPath(), TkrFileStream::kRead);
    if (file.Status != 0) return false;
    // The size is given when the column is opened, with 2 bytes more for the header.
    int32_t size = file.GetSize() - file.GetPos();
    TZemBlobStream stream(table_, name.c_str(), TZemStream::kModeWrite, size + 2);
    stream.WriteInt16(blob.Format * 2);
    stream.CopyFrom(file, size);
    // Both streams are checked, since the copy can fail on the reading as well as on the writing
    // side.
    return stream.Status == 0 && file.Status == 0;
  }
  // Only these kinds can write themselves.
  if (blob.Format != pictBitmap && blob.Format != pictSound && blob.Format != pictWMF) return false;
  int32_t size = blob.Picture->GetStoredSize();
  TZemBlobStream stream(table_, name.c_str(), TZemStream::kModeWrite, size + 2);
  stream.WriteInt16(blob.Format * 2);
  blob.Picture->Write(stream);
  return stream.Status == 0;
}

namespace {

// The whole of a stream from its position on.
std::string ReadRest(TkrStream& stream) {
  // The bound at 0 keeps a negative difference from turning into a huge unsigned size. A failed
  // read gives an empty string, which looks like an empty rest, so callers who care check Status.
  std::string bytes(size_t(std::max(stream.GetSize() - stream.GetPos(), 0)), '\0');
  if (!bytes.empty()) stream.Read(bytes.data(), int32_t(bytes.size()));
  return stream.Status == 0 ? bytes : std::string();
}

}  // namespace

std::string TZemDataSource::StoredMemo(int16_t column) {
  TZemMemoStream stream(table_, ColumnName(column).c_str(), TZemStream::kModeRead);
  return stream.Status == 0 ? ReadRest(stream) : std::string();
}

// Includes the header, so the result can be compared directly with PendingBlobBytes.
std::string TZemDataSource::StoredBlob(int16_t column) {
  TZemBlobStream stream(table_, ColumnName(column).c_str(), TZemStream::kModeRead, 0);
  return stream.Status == 0 ? ReadRest(stream) : std::string();
}

// The same bytes as WriteBlob writes.
bool TZemDataSource::PendingBlobBytes(TBlob& blob, std::string& bytes) {
  bytes.clear();
  // Success with no bytes means an empty value; false means that the bytes could not be built. The
  // branches follow WriteBlob, and a change to the format has to be made in both.
  if (!blob.HasPath() && blob.Picture == nullptr) return true;
  TMemStream out(1024, 1024);
  if (!blob.Embedded) {
    out.WriteInt16(blob.Format * 2 - 1);
    out.WriteString(MakeLinkedPathRelative(RelationDirectory(), blob.GetPath()).c_str());
  } else if (blob.HasPath()) {
    TkrFileStream file(blob.GetPath(), TkrFileStream::kRead);
    if (file.Status != 0) return false;
    out.WriteInt16(blob.Format * 2);
    std::string data = ReadRest(file);
    // Needed after ReadRest, which returns a read error as an empty string.
    if (file.Status != 0) return false;
    out.Write(data.data(), int32_t(data.size()));
  } else {
    if (blob.Format != pictBitmap && blob.Format != pictSound && blob.Format != pictWMF)
      return false;
    out.WriteInt16(blob.Format * 2);
    blob.Picture->Write(out);
  }
  if (out.Status != 0) return false;
  // Back to the start, because ReadRest takes what lies behind the position and writing has left
  // it at the end.
  out.Seek(0);
  bytes = ReadRest(out);
  return out.Status == 0;
}

bool TZemDataSource::WritePendingValues() {
  bool written = true;
  for (size_t i = 0; i < fields_.size(); i++) {
    // Column numbers start at 1, so the first field is written to "$1".
    auto column = int16_t(i + 1);
    if (auto* memo = dynamic_cast<TMemoDataField*>(fields_[i].get());
        memo != nullptr && memo->Pending != nullptr) {
      TZemMemoStream stream(table_, ColumnName(column).c_str(), TZemStream::kOpenCreate);
      memo->Pending->WriteMemo(stream);
    } else if (auto* blob = dynamic_cast<TBlobDataField*>(fields_[i].get());
               blob != nullptr && blob->Pending != nullptr) {
      // A failure is remembered, but the remaining fields are still written.
      if (!WriteBlob(column, *blob->Pending)) written = false;
    }
  }
  // Runs after failures too, so a second call does not try the same values again.
  ForgetPendingValues();
  return written;
}

// Clears the pointers without deleting what they point to.
void TZemDataSource::ForgetPendingValues() {
  for (auto& field : fields_) {
    if (auto* memo = dynamic_cast<TMemoDataField*>(field.get())) memo->Pending = nullptr;
    if (auto* blob = dynamic_cast<TBlobDataField*>(field.get())) blob->Pending = nullptr;
  }
}

}  // namespace cvn
