/*
 * Turns the type tag at the start of an element record into an object of the matching class, whose
 * constructor reads the rest, and manages the factory that does so. The installed pointer is what
 * callers get, and it may belong to someone else; the created pointer marks the one factory that
 * is deleted here. When nothing is installed, a built-in factory steps in, so callers always get
 * one.
 */
#include "runtime/forms/elemfact.h"

#include "runtime/forms/activeelem.h"
#include "runtime/forms/connfld.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/maskfile.h"
#include "runtime/forms/textelem.h"

namespace cvn {

namespace {

TkrMaskElementFactory* installed = nullptr;
// The factory that CreateMaskElementFactory made.
TkrMaskElementFactory* created = nullptr;

// An element whose record cannot be read to its end is no element.
template <class Element>
TMaskElement* Checked(Element* field, TkrStream& stream) {
  bool bad = false;
  // The test is made at compile time, so element classes without a BadRecord member can use this
  // template too.
  if constexpr (requires { field->BadRecord; }) bad = field->BadRecord;
  if (!bad && stream.Status == 0) return field;
  delete field;
  return nullptr;
}

}  // namespace

TMaskElement* TCvnMaskElementFactory::ReadElement(TkrStream& stream, int16_t version) {
  // Version 0 stands for the current layout.
  if (version == 0) version = int16_t(MaskVersion::kCurrent);
  int32_t tag = 0;
  stream.ReadInt16(tag);
  if (stream.Status != 0) return nullptr;
  switch (tag) {
    case etCard:
      return Checked(new TCardElement(stream, version), stream);
    case etTimer:
      return Checked(new TTimerElement(stream, version), stream);
    case etHtmlCommand:
      return new THTMLCommand(stream, version);
    case etFormattedText:
      return new TFormattedTextElement(stream, version);
    case etReference:
      return new TReferenceElement(stream, version);
    case etLine:
      return new TLineElement(stream, version);
    case etPageBreak:
      return new TFormatElement(stream, version);
    case etButton:
      return Checked(new TMacroField(stream, version), stream);
    case etLogo:
      return Checked(new TLogoField(stream, version), stream);
    case etFormula:
      return new TExpressionElement(stream, version);
    case etLabel:
      return new TLabelElement(stream, version);
    case etFrame:
      return new TFrameElement(stream, version);
    case etConnection:
      return Checked(new TConnectionField(stream, version), stream);
    case etInputField:
      return Checked(new TInputField(stream, version), stream);
    case etPictureField:
      return Checked(new TPictureField(stream, version), stream);
    case etYesNoField:
      return Checked(new TYesNoField(stream, version), stream);
    // Both tags give the same class, whose constructor sets etChoiceList whichever was read.
    case etChoiceList:
    case etChoiceField:
      return Checked(new TSelectionField(stream, version), stream);
    case etLinkField:
      return Checked(new TLinkField(stream, version), stream);
    case etAutoNoField:
      return Checked(new TAutoNoField(stream, version), stream);
    case etMemoField:
      return Checked(new TMemoField(stream, version), stream);
    case etRelationField:
      return Checked(new TRelationField(stream, version), stream);
    default:
      // For an unknown tag the rest of the record stays unread, with the stream just behind the
      // tag.
      return nullptr;
  }
}

TkrMaskElementFactory* GetMaskElementFactory() {
  static TCvnMaskElementFactory programFactory;
  return installed ? installed : &programFactory;
}

// Takes no ownership. The return value can be installed again later; null means that the built-in
// factory was in use.
TkrMaskElementFactory* InstallMaskElementFactory(TkrMaskElementFactory* factory) {
  TkrMaskElementFactory* before = installed;
  installed = factory;
  return before;
}

void CreateMaskElementFactory() {
  // Removes a factory from an earlier call, which would otherwise leak when created is
  // overwritten.
  DeleteMaskElementFactory();
  created = installed = new TCvnMaskElementFactory;
}

void DeleteMaskElementFactory() {
  // Only a pointer to the factory about to be deleted is cleared; one installed by someone else
  // stays in place.
  if (installed == created) installed = nullptr;
  delete created;
  created = nullptr;
}

}  // namespace cvn
