// Exports of the module editing family: macro-language modules parsed into
// structures, kept under handles and edited procedure by procedure.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/language/vellmods.h"
#include "zemcore.h"

namespace {

// A caller's name: a short string; a null pointer is the empty name.
zem::ShortStr Name(const char* text) {
  // The length scan stops at 255 bytes, so a name of 300 bytes arrives as its first 255, and two
  // names that differ only after that point count as the same one.
  return text ? zem::ShortStr(std::string_view(text, strnlen(text, 255))) : zem::ShortStr();
}

// Unlike Name, this sets no length limit, so module bodies and comments pass whole. The text must
// end in a zero byte, and the view points into the caller's memory, which has to stay unchanged
// while the view is in use.
std::string_view Text(const char* text) {
  return text ? std::string_view(text) : std::string_view();
}

// Shared ending of the two list exports. A non-zero status goes back in place of the count and
// leaves the caller's buffer untouched.
int16_t CopyNames(int16_t status, const std::vector<std::string>& names, char* buffer,
                  int32_t maximum) {
  if (status != 0) return status;
  // A null buffer has no room, whatever maximum the caller gave, so both the join and the copy
  // work with 0.
  if (!buffer) maximum = 0;
  std::string list;
  int16_t count = zem::JoinNameList(names, maximum, list);
  zem::CopyToCallerBuffer(list, buffer, maximum);
  return count;
}

}  // namespace

extern "C" ZEM_EXPORT ZemModuleHandle ZemModCreate(const char* text) {
  return zem::RunExport([&]() -> ZemModuleHandle {
    // Null is refused before a module is made, while an empty string still goes on to
    // CreateModule.
    if (!text) return zem::kModCannotOpen;
    return zem::CreateModule(text);
  });
}

// A null path is not refused here: Name turns it into the empty name, and CreateModuleFromFile
// decides the answer.
extern "C" ZEM_EXPORT ZemModuleHandle ZemModCreateFromFile(const char* path) {
  return zem::RunExport([&]() -> ZemModuleHandle { return zem::CreateModuleFromFile(Name(path)); });
}

extern "C" ZEM_EXPORT int16_t ZemModDelete(ZemModuleHandle handle) {
  return zem::RunExport([&]() -> int16_t { return zem::DeleteModule(handle); });
}

// On success the answer is the length of the whole text, not of the part copied: a text of 5000
// bytes with a maximum of 1000 still answers 5000, so a host can tell that its buffer was too
// small.
extern "C" ZEM_EXPORT int32_t ZemModGetText(ZemModuleHandle handle, char* buffer, int32_t maximum) {
  return zem::RunExport([&]() -> int32_t {
    std::string text;
    int16_t status = zem::ModuleText(handle, text);
    if (status != 0) return status;
    zem::CopyToCallerBuffer(text, buffer, maximum);
    // The size is capped before the cast, since a larger one would not fit the signed 32-bit
    // result.
    return int32_t(std::min<size_t>(text.size(), size_t(INT32_MAX)));
  });
}

extern "C" ZEM_EXPORT int16_t ZemModWriteToFile(ZemModuleHandle handle, const char* path) {
  return zem::RunExport([&]() -> int16_t { return zem::WriteModuleToFile(handle, Name(path)); });
}

extern "C" ZEM_EXPORT int16_t ZemModAddProcedure(ZemModuleHandle handle, const char* name) {
  return zem::RunExport([&]() -> int16_t { return zem::AddModuleProcedure(handle, Name(name)); });
}

// The name buffer serves both ways: it brings the wanted name in and takes the unique one back.
extern "C" ZEM_EXPORT int16_t ZemModCreateUniqueProcName(ZemModuleHandle handle, char* name,
                                                         int32_t maximum) {
  return zem::RunExport([&]() -> int16_t {
    zem::ShortStr wanted = Name(name);
    // With a null name there is no buffer to fill, and -1 is passed on instead of the caller's
    // maximum.
    int16_t status = zem::UniqueProcedureName(handle, wanted, name ? maximum : -1);
    // On a non-zero status the caller's wanted name stays as it was.
    if (status == 0) zem::CopyToCallerBuffer(wanted.view(), name, maximum);
    return status;
  });
}

extern "C" ZEM_EXPORT int16_t ZemModDeleteProcedure(ZemModuleHandle handle, const char* name) {
  return zem::RunExport(
      [&]() -> int16_t { return zem::DeleteModuleProcedure(handle, Name(name)); });
}

extern "C" ZEM_EXPORT int16_t ZemModRenameProcedure(ZemModuleHandle handle, const char* oldName,
                                                    const char* newName) {
  return zem::RunExport([&]() -> int16_t {
    return zem::RenameModuleProcedure(handle, Name(oldName), Name(newName));
  });
}

// The answer is the status alone, not a length as in ZemModGetText, and the buffer is written only
// when it is 0.
extern "C" ZEM_EXPORT int16_t ZemModGetProcBody(ZemModuleHandle handle, const char* name,
                                                char* buffer, int32_t maximum) {
  return zem::RunExport([&]() -> int16_t {
    std::string body;
    int16_t status = zem::GetModuleProcBody(handle, Name(name), body);
    if (status == 0) zem::CopyToCallerBuffer(body, buffer, maximum);
    return status;
  });
}

extern "C" ZEM_EXPORT int16_t ZemModSetProcBody(ZemModuleHandle handle, const char* name,
                                                const char* body) {
  // Only the procedure name is cut at 255 bytes. A null body is passed on as an empty one.
  return zem::RunExport(
      [&]() -> int16_t { return zem::SetModuleProcBody(handle, Name(name), Text(body)); });
}

extern "C" ZEM_EXPORT int16_t ZemModGetProcComment(ZemModuleHandle handle, const char* name,
                                                   char* buffer, int32_t maximum) {
  return zem::RunExport([&]() -> int16_t {
    std::string comment;
    int16_t status = zem::GetModuleProcComment(handle, Name(name), comment);
    if (status == 0) zem::CopyToCallerBuffer(comment, buffer, maximum);
    return status;
  });
}

extern "C" ZEM_EXPORT int16_t ZemModSetProcComment(ZemModuleHandle handle, const char* name,
                                                   const char* comment) {
  return zem::RunExport(
      [&]() -> int16_t { return zem::SetModuleProcComment(handle, Name(name), Text(comment)); });
}

extern "C" ZEM_EXPORT int16_t ZemModFindFittingProcedures(ZemModuleHandle handle, const char*,
                                                          char* buffer, int32_t maximum) {
  return zem::RunExport([&]() -> int16_t {
    std::vector<std::string> names;
    // CopyNames takes the list by reference, so it sees the names that the call in its first
    // argument has just filled in.
    return CopyNames(zem::ParameterlessProcedures(handle, names), names, buffer, maximum);
  });
}

extern "C" ZEM_EXPORT int16_t ZemModGetUsedModuleNames(ZemModuleHandle handle, char* buffer,
                                                       int32_t maximum) {
  return zem::RunExport([&]() -> int16_t {
    std::vector<std::string> names;
    return CopyNames(zem::UsedModuleNames(handle, names), names, buffer, maximum);
  });
}
