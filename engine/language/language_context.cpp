/*
 * Creates the engine context on demand and returns its language part.
 */
#include "engine/language/language_context.h"

namespace zem::context_detail {

LanguageContext* language = nullptr;

LanguageContext& MakeLanguage() {
  makeContext();
  return *language;
}

}  // namespace zem::context_detail
