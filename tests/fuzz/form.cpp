// Form files: arbitrary bytes read as a form file into a bound form; what
// was read is written as a form file of the current version, which reads
// back to the same form: written again it gives the same bytes.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/formbytes.h"
#include "runtime/forms/maskfile.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/krstrtab.h"

using namespace cvn;
using namespace zem::fuzz;

namespace {

[[noreturn]] void Fail(const char* what) {
  std::cerr << what << "\n";
  std::abort();
}

// The form file of what the form holds; empty when it cannot be written.
std::string Written(TZemMask& mask) {
  TMemStream out(1024, 4096);
  if (mask.Write(out) != 0) return std::string();
  return Contents(out);
}

// A 2 x 2 bitmap file of 24 bits.
test::Bytes SmallBmp() {
  test::BmpSpec spec;
  spec.bitCount = 24;
  spec.pixels = test::Bytes(16, 0x40);
  return test::MakeBmp(spec);
}

std::string ElementTail(int16_t tag) {
  test::Bytes b;
  switch (tag) {
    case -4:
      b = {1, 2};
      test::Put16(b, 6), test::Put16(b, 1), test::PutString(b, "Betrag * 2");
      break;
    case -10:
      b = {0, 2};
      test::Put16(b, 6), test::Put16(b, 0), test::Put32(b, 1), test::PutString(b, "zeige");
      break;
    case -9:
      test::Put16(b, 1), test::Put16(b, 1), test::Put16(b, 0);
      break;
    case -11:
      b = {0, 3};
      test::Put32(b, 12);
      for (char c : std::string("eins\r\nzwei $x")) b.push_back(uint8_t(c));
      b.pop_back();
      break;
    case -12:
      test::PutString(b, "'<br>'");
      break;
    case -8:
      break;
    case -6:  // a submit button with a glyph
      test::Put16(b, 1), test::PutString(b, "OK"), test::PutString(b, "Save()");
      test::PutString(b, "zweiter"), test::Put16(b, 1);
      test::Append(b, SmallBmp());
      break;
    case -5:  // a logo with an embedded bitmap and an expression action
      test::Put16(b, 1), test::Put16(b, 2);
      test::Append(b, SmallBmp());
      test::Put32(b, 2), test::PutString(b, "\"http://x/\" + Name");
      break;
    case -13:
      test::Put32(b, 50), test::Put32(b, 1), test::PutString(b, "Tick()");
      break;
    case -14:
      test::PutString(b, "\"Titel\""), test::PutString(b, "start");
      test::Put32(b, 1), test::PutString(b, "#weiter");
      test::Put32(b, 2);
      test::PutString(b, "Eins"), test::Put32(b, 1), test::PutString(b, "#eins");
      test::PutString(b, "Zwei"), test::Put32(b, 2), test::PutString(b, "1+1");
      break;
    default:
      b = test::LabelTail("Kunde", 1);
  }
  return std::string(b.begin(), b.end());
}

// An input field over column "Name" with a condition and a range rule, as
// version v stores it.
std::string InputFieldTail(int32_t v) {
  test::Bytes t;
  test::PutString(t, "Name");
  if (v >= 31) t.push_back(1);
  test::Put16(t, 1), test::PutString(t, "Anzahl > 0");
  for (int i = 0; i < 4; i++) {
    if (i < 3 && v < 19) continue;
    if (v >= 42) test::Put32(t, 1);
    test::PutString(t, i == 3 ? "leave" : "");
  }
  test::Put16(t, 0), t.push_back(2), t.push_back(1);
  test::Put16(t, 0), test::PutString(t, "\"x\"");
  test::Put16(t, 3), test::PutString(t, "Anzahl > 1");
  if (v >= 16) test::PutString(t, "zu klein");
  test::Put16(t, 1), test::PutString(t, "a;1\r\nb");
  if (v >= 37) t.push_back(0);
  return std::string(t.begin(), t.end());
}

// A sub-form over table "Posten" as version v stores it: a browse format of
// two columns before version 18, a nested body of two pages from then on.
std::string SubFormTail(int32_t v) {
  test::Bytes t;
  test::PutString(t, "Posten");
  test::Put16(t, 0x33);
  if (v >= 16) test::PutString(t, "Kunde");
  if (v >= 18) {
    test::FormSpec body;
    body.version = v;
    test::PageSpec labels;
    labels.elements.push_back({.tag = -3, .name = "K", .tail = test::LabelTail("Kopf")});
    body.pages = {labels, test::PageSpec{}};
    test::Append(t, test::MakeBody(body));
  } else {
    test::Put16(t, 2);
    for (const char* column : {"Name", "Menge * 2"}) {
      test::PutString(t, column), test::PutString(t, column);
      test::Put16(t, 10), test::Put16(t, 2);
    }
  }
  return std::string(t.begin(), t.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  // Formats of old bodies are named from the program's string table.
  static const bool strings = (SetDefaultStringModule(ProgramStringTable()), true);
  (void)strings;
  TMemStream in(1024, 1024);
  in.Write(data, int32_t(size));
  in.Seek(0);
  TZemMask mask(nullptr);
  if (ReadMaskFile(mask, in) != 0) return 0;
  std::string once = Written(mask);
  if (once.empty()) Fail("a form that was read could not be written");

  TMemStream back(1024, 4096);
  back.Write(once.data(), int32_t(once.size()));
  back.Seek(0);
  TZemMask again(nullptr);
  if (ReadMaskFile(again, back) != 0) Fail("a written form does not read back");
  if (back.GetPos() != back.GetSize()) Fail("a written form reads back short");
  if (Written(again) != once) Fail("a written form reads back differently");
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  const int16_t tags[] = {-3, -2, -4, -10, -9, -8, -11, -12, -6, -5, -13, -14};
  for (int32_t version : {9, 16, 18, 20, 23, 35, 43}) {
    test::FormSpec spec;
    spec.version = version;
    spec.formatCount = 2;
    test::PageSpec page{
        .type = int16_t(version >= 10 ? 1 : 0), .name = "Seite", .condition = "x", .group = "Name"};
    for (int16_t tag : tags) {
      // The formula and reference tails above are those of version 34 on.
      if (version < 34 && (tag == -4 || tag == -10)) continue;
      std::string tail = ElementTail(tag);
      page.elements.push_back(
          {.tag = tag, .name = "E", .tail = test::Bytes(tail.begin(), tail.end())});
    }
    if (version >= 15) {
      std::string field = InputFieldTail(version);
      page.elements.push_back(
          {.tag = 1, .name = "F", .tail = test::Bytes(field.begin(), field.end())});
    }
    if (version >= 15) {
      // The other field classes: their tails after the input field's.
      std::string base = InputFieldTail(version);
      test::Bytes choice(base.begin(), base.end());
      test::Put32(choice, 2), test::PutString(choice, "a"), test::PutString(choice, "b");
      test::Bytes yesNo(base.begin(), base.end());
      test::PutString(yesNo, "Bezahlt");
      test::Bytes link(base.begin(), base.end());
      test::PutString(link, "Panel"), test::Put16(link, 3);
      test::Bytes tails[] = {choice, yesNo, link, link};
      const int16_t fieldTags[] = {4, 3, 6, 10};
      for (int i = 0; i < 4; i++)
        page.elements.push_back({.tag = fieldTags[i], .name = "F", .tail = tails[i]});
      // Memo and picture fields: the field's tail, then their own.
      test::Bytes plain;
      test::PutString(plain, "Notiz");
      if (version >= 31) plain.push_back(0);
      test::Put16(plain, 0), test::PutString(plain, "");
      for (int i = 0; i < 4; i++) {
        if (i < 3 && version < 19) continue;
        if (version >= 42) test::Put32(plain, 1);
        test::PutString(plain, "");
      }
      test::Bytes memo = plain;
      test::PutString(memo, "Notiz");
      if (version >= 27) memo.push_back(0);
      test::Bytes picture = plain;
      test::PutString(picture, "Bild"), test::Put16(picture, 2);
      if (version >= 27) picture.push_back(1);
      page.elements.push_back({.tag = 9, .name = "M", .tail = memo});
      page.elements.push_back({.tag = 2, .name = "P", .tail = picture});
    }
    if (version >= 15) {
      std::string sub = SubFormTail(version);
      page.elements.push_back(
          {.tag = -1, .name = "S", .style = -2, .tail = test::Bytes(sub.begin(), sub.end())});
    }
    spec.pages = {page, test::PageSpec{}};
    if (version >= 15) {
      test::Bytes& f = spec.extras.filters;
      test::Put16(f, 2), test::Put16(f, 10526), test::PutString(f, "Weiter");
      test::Put16(f, uint16_t(-1)), test::PutString(f, "Mehr"), test::Put16(f, 1),
          test::Put16(f, uint16_t(-2)), test::PutString(f, "Neu"), test::PutString(f, "Tu");
      test::Put16(f, 1), test::Put16(f, 24325), test::Put16(f, 0), test::PutString(f, "");
      test::Put16(f, 1), test::Put16(f, 24325), test::Put16(f, 'A'), f.push_back(9),
          test::PutString(f, "");
    }
    test::Bytes file = test::MakeFormFile(spec);
    seeds.Add("form" + std::to_string(version), std::string(file.begin(), file.end()));
  }
}
