#include "engine/language/cgi.h"

#include <gtest/gtest.h>

#include "base/print_shortstr.h"
#include "engine/context.h"

namespace zem {
namespace {

TEST(CgiTest, CharToHtmlEntity) {
  struct Case {
    uint8_t c;
    const char* html;
  } cases[] = {
      {'a', "a"},      {'<', "&lt;"},    {'>', "&gt;"},    {'&', "&amp;"},    {'"', "&quot;"},
      {'\r', "\r"},    {127, "\x7F"},    {128, "&#128;"},  {162, "&cslash;"}, {169, "&copy;"},
      {196, "&Auml;"}, {198, "&AElig;"}, {223, "&szlig;"}, {233, "&eacute;"}, {252, "&uuml;"},
      {255, "&#255;"}, {195, "&#195;"},  {247, "&#247;"},
  };
  for (const Case& c : cases) EXPECT_EQ(CharToHtmlEntity(c.c), c.html) << int(c.c);
}

TEST(CgiTest, InstalledForTheTableSide) {
  ResetEngineContext();
  EXPECT_EQ(Ctx().zemutils.procs.CharToHtmlEntity, &CharToHtmlEntity);
}

}  // namespace
}  // namespace zem
