#include "runtime/forms/zemmask.h"

#include "runtime/forms/maskfile.h"
#include "runtime/forms/textrec.h"
#include "runtime/forms/zemmodule.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

TZemMask::TZemMask(int32_t pageCount, TDataSource* source) : TMask(pageCount, source) {
  ResetExtras();
}

TZemMask::TZemMask(TDataSource* source) : TMask(source) { ResetExtras(); }

TZemMask::~TZemMask() {
  FreeTexts();
  delete Module;
}

void TZemMask::FreeTexts() {
  for (char** text : {&ValidityCondition, &ValidityMessage, &ActivateMacro, &CloseMacro,
                      &EditStartMacro, &BeforeSaveMacro, &AfterSaveMacro}) {
    DeleteStringArray(*text);
    *text = nullptr;
  }
}

void TZemMask::ResetExtras() {
  Module = nullptr;
  PageTabs = 0;
  TabBarFormat = 0;
  AlternatePage = -1;
  ValidityCondition = ValidityMessage = nullptr;
  ActivateMacro = CloseMacro = EditStartMacro = BeforeSaveMacro = AfterSaveMacro = nullptr;
}

void TZemMask::SetModule(TZemModule* module) {
  if (module == Module) return;
  delete Module;
  Module = module;
}

void TZemMask::GetFormSize(TSize& size) {
  TMaskPage* page = PageAt(0);
  size = {page->Width, page->Height};
}

TMaskElement* TZemMask::CreateFieldElement(const ZemFieldSpec&, bool) { return nullptr; }

TkrStringList* TZemMask::GetFieldNames() { return new TkrStringList(10, 10); }

int16_t TZemMask::Read(TkrStream& stream, int16_t version) {
  int16_t result = TMask::Read(stream, version);
  // The extras of a new form, the module kept.
  TZemModule* module = Module;
  FreeTexts();
  ResetExtras();
  Module = module;
  MenuFilter.FreeAllItems();
  MenuFilter.Off = 1;
  ToolbarFilter.FreeAllItems();
  ToolbarFilter.Off = 1;
  AccelFilter.FreeAllItems();
  AccelFilter.Off = 1;
  // Behind a failed body there are no extras to be found.
  if (result != 0 || stream.Status != 0) return result;

  if (version >= MaskVersion::kPageLayout) {
    bool tabs = false;
    stream.ReadBool(tabs);
    PageTabs = tabs ? 1 : 0;
  }
  TabBarFormat = -1;
  if (version >= MaskVersion::kTabBarFormat) ReadInt32Field(stream, TabBarFormat);
  if (version >= MaskVersion::kNames) {
    int32_t page = -1;
    stream.ReadInt16(page);
    AlternatePage = int16_t(page);
  }
  if (version >= MaskVersion::kValidity) {
    ValidityCondition = stream.ReadString();
    ValidityMessage = stream.ReadString();
  }
  if (version >= MaskVersion::kActivateMacros) {
    ActivateMacro = stream.ReadString();
    CloseMacro = stream.ReadString();
  }
  if (version >= MaskVersion::kNames) EditStartMacro = stream.ReadString();
  if (version >= MaskVersion::kValidity) BeforeSaveMacro = stream.ReadString();
  if (version >= MaskVersion::kAfterSaveMacro) AfterSaveMacro = stream.ReadString();
  if (version >= MaskVersion::kMenuFilter && stream.Status == 0)
    result = MenuFilter.Read(stream, version);
  if (version >= MaskVersion::kToolbarFilter && stream.Status == 0)
    ToolbarFilter.Read(stream, version);
  if (version >= MaskVersion::kAccelFilter && stream.Status == 0)
    AccelFilter.Read(stream, version);
  return result;
}

void TZemMask::WriteBody(TkrStream& stream) {
  TMask::WriteBody(stream);
  stream.WriteBool(PageTabs != 0);
  WriteInt32Field(stream, TabBarFormat);
  stream.WriteInt16(AlternatePage);
  for (const char* text : {ValidityCondition, ValidityMessage, ActivateMacro, CloseMacro,
                           EditStartMacro, BeforeSaveMacro, AfterSaveMacro})
    stream.WriteString(text);
  MenuFilter.Write(stream);
  ToolbarFilter.Write(stream);
  AccelFilter.Write(stream);
}

void TZemMask::PreparePages() {
  TMask::PreparePages();
  ForEachElement([](TMaskElement* element, void*) { element->AttachDataSource(); }, nullptr);
}

void TZemMask::GetValidityCheck(char* condition, int16_t conditionLength, char* message,
                                int16_t messageLength) {
  if (condition) CopyStringOrEmpty(condition, ValidityCondition, conditionLength);
  if (message) CopyStringOrEmpty(message, ValidityMessage, messageLength);
}

}  // namespace cvn
