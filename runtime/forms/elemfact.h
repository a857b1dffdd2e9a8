// The element factory: turns a stored element record into an object of the
// element's class, so that the form reader knows no element class itself.
// The program keeps one factory, which the form reader and PutMaskElement
// use.
#pragma once

#include <cstdint>

#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krstream.h"

namespace cvn {

class TMaskElement;

class TkrMaskElementFactory : public TkrObject {
 public:
  // An element from a stream without a version; nothing calls it.
  virtual TMaskElement* CreateElement(TkrStream& stream) = 0;
  // Reads the int16 type tag and the element of that class (version 0: the
  // current version); null for a tag that names no class.
  virtual TMaskElement* ReadElement(TkrStream& stream, int16_t version) = 0;
};

// The program's factory. Tags and classes:
//   -14 TCardElement        -13 TTimerElement           -12 THTMLCommand
//   -11 TFormattedTextElement -10 TReferenceElement      -9 TLineElement
//    -8 TFormatElement       -6 TMacroField              -5 TLogoField
//    -4 TExpressionElement   -3 TLabelElement            -2 TFrameElement
//    -1 TConnectionField      1 TInputField               2 TPictureField
//     3 TYesNoField           4, 5 TSelectionField        6 TLinkField
//     8 TAutoNoField          9 TMemoField               10 TRelationField
// Other tags, like -7, 0, 7 and every tag below -14 or above 10, read as
// null, as does an element whose record cannot be read to its end.
class TCvnMaskElementFactory : public TkrMaskElementFactory {
 public:
  TMaskElement* CreateElement(TkrStream&) override { return nullptr; }
  TMaskElement* ReadElement(TkrStream& stream, int16_t version) override;
};

// The factory in use: the one installed, else the program's own.
TkrMaskElementFactory* GetMaskElementFactory();
// Installs a factory (not owned; null: the program's own again) and answers
// the one installed before.
TkrMaskElementFactory* InstallMaskElementFactory(TkrMaskElementFactory* factory);
// Start-up and exit: installs a new program factory, deletes it again.
void CreateMaskElementFactory();
void DeleteMaskElementFactory();

// Writes the element's int16 type tag, then its record; an element of tag 0
// raises xmsg "Unbekannter Datentyp in PutMaskElement".
void PutMaskElement(TkrMaskElementFactory* factory, TMaskElement* element, TkrStream& stream);

}  // namespace cvn
