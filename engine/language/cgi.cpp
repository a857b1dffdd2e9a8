#include "engine/language/cgi.h"

#include <string>

#include "engine/context.h"

namespace zem {

namespace {

struct TEntity {
  uint8_t code;
  const char* name;
};

constexpr TEntity kEntities[] = {
    {34, "quot"},    {38, "amp"},     {60, "lt"},      {62, "gt"},      {162, "cslash"},
    {169, "copy"},   {192, "Agrave"}, {193, "Aacute"}, {194, "Acirc"},  {196, "Auml"},
    {197, "Aring"},  {198, "AElig"},  {200, "Egrave"}, {201, "Eacute"}, {202, "Ecirc"},
    {204, "Igrave"}, {205, "Iacute"}, {206, "Icirc"},  {209, "Ntilde"}, {210, "Ograve"},
    {211, "Oacute"}, {212, "Ocirc"},  {214, "Ouml"},   {216, "Oslash"}, {217, "Ugrave"},
    {218, "Uacute"}, {219, "Ucirc"},  {220, "Uuml"},   {223, "szlig"},  {224, "agrave"},
    {225, "aacute"}, {226, "acirc"},  {228, "auml"},   {229, "aring"},  {230, "aelig"},
    {232, "egrave"}, {233, "eacute"}, {234, "ecirc"},  {236, "igrave"}, {237, "iacute"},
    {238, "icirc"},  {241, "ntilde"}, {242, "ograve"}, {243, "oacute"}, {244, "ocirc"},
    {246, "ouml"},   {248, "oslash"}, {249, "ugrave"}, {250, "uacute"}, {251, "ucirc"},
    {252, "uuml"},
};

}  // namespace

ShortStr CharToHtmlEntity(uint8_t c) {
  for (const TEntity& e : kEntities)
    if (e.code == c) return ShortStr(std::string("&") + e.name + ";");
  if (c >= 128) return ShortStr("&#" + std::to_string(int(c)) + ";");
  ShortStr r;
  r += char(c);
  return r;
}

void InitCgiUnit(EngineContext& c) {
  c.zemutils.procs.CharToHtmlEntity = &CharToHtmlEntity;
}

}  // namespace zem
