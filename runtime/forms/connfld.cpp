/*
 * Places a form inside another form and supplies it with records. The constructors and SetSubForm
 * see to it that SubForm is never null, and the other methods use it without a test.
 * AttachDataSource picks or makes the source, hands it to the sub-form and then tells
 * SourceChanging; Detach undoes this in the opposite direction before anything is deleted.
 * ownsSource_ decides whether the source is deleted or just let go.
 */
#include "runtime/forms/connfld.h"

#include "runtime/datasource/browsfmt.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/multimask.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

constexpr int kIdConnectionName = 10953;
constexpr Colorref kWhite = 0xFFFFFF;

}  // namespace

TConnectionField::TConnectionField(TMaskPage* page, int32_t left, int32_t top, int32_t right,
                                   int32_t bottom, int16_t options, const char* tableName)
    : TMaskElement(page, -2, left, top, right, bottom),
      TableName(NewStringCopy(tableName)),
      Options(options),
      SubForm(new TMultiMask) {
  Color = kWhite;
  TypeTag = etConnection;
}

TConnectionField::TConnectionField(TkrStream& stream, int16_t version)
    : TMaskElement(stream, version) {
  TypeTag = etConnection;
  TableName = stream.ReadString();
  int32_t value = 0;
  stream.ReadInt16(value);
  Options = int16_t(value);
  if (version >= kConnectionLinkVersion) Link = stream.ReadString();
  if (stream.Status != 0) {
    // Even a bad record gets an empty sub-form, because methods such as SetColor reach through the
    // pointer unchecked.
    SubForm = new TMultiMask;
    BadRecord = true;
    return;
  }
  if (version >= kConnectionBodyVersion) {
    SubForm = new TMultiMask;
    if (SubForm->Read(stream, version) != 0 || stream.Status != 0) BadRecord = true;
    return;
  }
  // An old record: a browse format, converted at once over the table's
  // columns. A table that cannot be opened converts as a table without
  // columns.
  TBrowserFormat format(stream, version, true);
  if (stream.Status != 0) {
    SubForm = new TMultiMask;
    BadRecord = true;
    return;
  }
  TZemDataSource source(TableName, nullptr, nullptr);
  SubForm = new TMultiMask(format, source.IsOpen() ? &source : nullptr);
  // The source is a local variable that ends with this constructor; a pointer left in the sub-form
  // would dangle.
  SubForm->DataSource = nullptr;
}

TConnectionField::TConnectionField(const TConnectionField& other)
    : TMaskElement(other),
      TableName(NewStringCopy(other.TableName)),
      Options(other.Options),
      SubForm(new TMultiMask),
      Link(NewStringCopy(other.Link)) {}

TConnectionField::~TConnectionField() {
  // The sub-form goes first, as it may still point to the source deleted next.
  delete SubForm;
  if (ownsSource_) delete Source;
  DeleteStringArray(TableName);
  DeleteStringArray(Link);
}

void TConnectionField::GetTypeName(char* buffer, int16_t length) const {
  CopyStringBounded(buffer, TkrString(kIdConnectionName).c_str(), length);
}

void TConnectionField::SetColor(Colorref color) {
  Color = color;
  SubForm->ForEachPage(
      [](TMaskPage* page, void* argument) { page->Color = *static_cast<Colorref*>(argument); },
      &color);
}

void TConnectionField::SetFormatIndex(int16_t index) {
  TMask* parent = GetMask();
  if (parent == nullptr || parent->GetFormatCount() == 0) {
    // With no parent format to copy, only the index is noted and the sub-form keeps its formats.
    FormatIndex = index;
    return;
  }
  // An index the parent form does not have stands for its first format.
  if (index < 0 || index >= parent->GetFormatCount()) index = 0;
  FormatIndex = index;
  // All elements move to format 0 before the others are deleted, so none is left with the index of
  // a removed format.
  SubForm->ForEachElement([](TMaskElement* element, void*) { element->SetFormatIndex(0); },
                          nullptr);
  while (SubForm->GetFormatCount() > 1) SubForm->DeleteFormat(SubForm->GetFormatCount() - 1);
  // The old format is remembered by address and removed only after the copy is in. It is then
  // searched for, since inserting may have changed its index.
  TkrFormat* old = SubForm->GetFormat(0);
  SubForm->InsertFormat(new TkrFormat(*parent->GetFormat(index)));
  if (old != nullptr)
    for (int32_t i = 0; i < SubForm->GetFormatCount(); i++)
      if (SubForm->GetFormat(i) == old) {
        SubForm->DeleteFormat(i);
        break;
      }
}

void TConnectionField::Store(TkrStream& stream) {
  TMaskElement::Store(stream);
  stream.WriteString(TableName);
  stream.WriteInt16(Options);
  stream.WriteString(Link);
  // Link and body are written whatever version was read, so an old browse format is stored as a
  // nested form.
  SubForm->WriteBody(stream);
}

int8_t TConnectionField::GetTableHandle() {
  return Source != nullptr ? Source->GetTableHandle() : int8_t(0);
}

bool TConnectionField::IsEditable(int32_t accessMode) {
  if (accessMode == 0) return false;
  return (Options & (cfNewRecords | cfEditing)) != 0;
}

void TConnectionField::Detach() {
  // The listener hears of the change while the old source still exists; then the sub-form lets go,
  // and only then is the source deleted.
  if (Source && SourceChanging) SourceChanging(Source, nullptr);
  SubForm->SetDataSource(nullptr);
  if (ownsSource_) delete Source;
  Source = nullptr;
  ownsSource_ = false;
}

void TConnectionField::AttachDataSource() {
  // Attaching again starts from a clean state, so a source made earlier is not leaked. Without a
  // table name or a form source the element stays detached.
  Detach();
  if (TableName == nullptr) return;
  TDataSource* formSource = GetDataSource();
  if (formSource == nullptr) return;
  if (ShowsOwnSource()) {
    Source = formSource;
  } else {
    Source = new TZemDataSource(TableName, formSource, Link);
    ownsSource_ = true;
  }
  SubForm->SetDataSource(Source);
  if (SourceChanging) SourceChanging(nullptr, Source);
}

void TConnectionField::RefreshData() {
  if (Source != nullptr && ownsSource_) Source->Reattach();
}

void TConnectionField::SetSubForm(TMultiMask* form) {
  // Without this test, setting the current form again would delete the very form to be kept.
  if (form == SubForm) return;
  delete SubForm;
  SubForm = form != nullptr ? form : new TMultiMask;
}

void TConnectionField::SetTableName(const char* name) {
  ReplaceNewString(&TableName, name);
}

void TConnectionField::SetLink(const char* link) {
  ReplaceNewString(&Link, link);
}

}  // namespace cvn
