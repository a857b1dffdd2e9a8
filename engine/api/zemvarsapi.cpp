// Report mode, variables and statistics: the exports with which a host that
// prints a report opens a variable section, defines and assigns variables,
// keeps the page number and drives the statistic functions.
#include <cmath>
#include <cstring>

#include "engine/api/api_context.h"
#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/language/tokenizer.h"
#include "engine/language/zem02.h"
#include "engine/language/zemvars.h"
#include "zemcore.h"

namespace {

constexpr int kPageNumberVariable = 5;  // "Seite"

zem::ShortStr TextIn(const char* text) {
  if (!text) return zem::ShortStr();
  return zem::ShortStr(std::string_view(text, strnlen(text, 255)));
}

}  // namespace

extern "C" ZEM_EXPORT void ZemStartVarSection(void) {
  zem::RunExport([] { zem::OpenVariableSection(); });
}

extern "C" ZEM_EXPORT void ZemEndVarSection(void) {
  zem::RunExport([] { zem::CloseVariableSection(); });
}

extern "C" ZEM_EXPORT void ZemStartReport(void) {
  ZemStartVarSection();
}

extern "C" ZEM_EXPORT void ZemEndReport(void) {
  ZemEndVarSection();
}

extern "C" ZEM_EXPORT int16_t ZemDefineNewVar(const char* name, char type) {
  return zem::RunExport([&]() -> int16_t {
    zem::ShortStr text = TextIn(name);
    if (type == 'R')
      text += std::string_view(":NUMBER");
    else if (type == 'S')
      text += std::string_view(":STRING");
    int pos = 1;
    int16_t error = zem::DeclareVariables(text, pos, 0, false);
    return int16_t(-error);
  });
}

extern "C" ZEM_EXPORT int16_t ZemSetVar(const char* name, const char* expression) {
  return zem::RunExport([&]() -> int16_t {
    int number = zem::FindVariable(TextIn(name));
    if (number <= 0) return -1;
    zem::ShortStr code = TextIn(expression);
    zem::TRelationMask mask = 0;
    if (int16_t error = zem::TokenizeExpression(code, mask)) return int16_t(-error);
    zem::TVarValue value;
    int16_t error = zem::Ctx().vars.procs.evaluateCode(code, 3, value);
    if (error > 0) return int16_t(-error);
    return int16_t(-zem::SetVariable(number, value));
  });
}

extern "C" ZEM_EXPORT int16_t ZemSetVarText(const char* name, const char* value) {
  return zem::RunExport([&]() -> int16_t {
    int number = zem::FindVariable(TextIn(name));
    if (number <= 0) return -1;
    zem::TVarValue text;
    text.kind = zem::kValueText;
    text.text = TextIn(value);
    return int16_t(-zem::SetVariable(number, text));
  });
}

extern "C" ZEM_EXPORT void ZemVarsSetPageNo(int32_t n) {
  zem::RunExport([&] { zem::SetSystemVariableNumber(kPageNumberVariable, double(n)); });
}

extern "C" ZEM_EXPORT void ZemVarsIncPageNo(void) {
  zem::RunExport([] {
    double page = std::nearbyint(zem::SystemVariableNumber(kPageNumberVariable));
    zem::SetSystemVariableNumber(kPageNumberVariable, page + 1);
  });
}

// Every relation takes part: a reset clears every function of the level; an
// update reaches every function over the relations' records (statistics over
// other statistics variables follow their own updates).
extern "C" ZEM_EXPORT void ZemVarsResetStatFuncs(int32_t level) {
  zem::RunExport([&] { zem::ResetStatistics(int(level), false, ~zem::Set64(0)); });
}

extern "C" ZEM_EXPORT void ZemVarsUpdateStatFuncs(void) {
  zem::RunExport([] { zem::UpdateStatistics(~zem::Set64(1)); });
}
