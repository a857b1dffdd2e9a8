// The WML writer: cards and paragraphs, form fields bound to variables and
// posted by the card's accept action, escaping, format tags, and decks that
// xmllint finds well-formed and valid against the WML 1.1 document type.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "picbytes.h"
#include "runtime/reports/xmlctx.h"
#include "testtables.h"
#include "uitest.h"

namespace cvn {
namespace {

using test::MemStream;

// Copies the whole output so far, line ends included, so the tests compare the deck byte for byte.
std::string Text(MemStream& stream) {
  test::Bytes bytes = stream.Contents();
  return std::string(bytes.begin(), bytes.end());
}

TkrFormat* MakeFormat(int points, int weight, bool italic, bool underline = false) {
  // Points become tenths of a millimetre, 254 to the inch of 72 points: 10 points give 2540 / 72 =
  // 35 and 16 give 56. The minus sign marks a character height, as usual in a LOGFONT.
  TkrFont font("Arial", -(points * 254 / 72), 0);
  font.LogFont.lfWeight = weight;
  font.LogFont.lfItalic = italic ? 1 : 0;
  font.LogFont.lfUnderline = underline ? 1 : 0;
  return new TkrFormat(12, "f", font);
}

const std::string kProlog =
    "<?xml version=\"1.0\"?>\r\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
    "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
    "<wml>\r\n";

// The first card has a target and posts its field. The second has none and so gets no accept
// action, although it holds a field too.
TEST(WmlContextTest, CardFieldsArePostedByTheAcceptAction) {
  MemStream out;
  TWMLContext context("Auftrag", &out, "", 0);
  context.BeginPage();
  // The target is escaped twice over: & becomes &amp; for XML, and $ is doubled because a single
  // one starts a variable in WML.
  context.BeginCard("Auftrag <1>", "a1", 1, "/post?x=1&y=$");
  // A WML variable name allows no colon or hyphen, so the input is called order_no_1. The
  // postfield keeps the original name for the receiver and takes the variable as its value.
  context.EditField({0, 0, 400, 42}, "order:no-1", -1, "wert", 10, true, false);
  // Beginning a card closes the one before, and only then is the accept action of the first card
  // written, after its fields are known.
  context.BeginCard("Ohne Ziel", "a2", 0, nullptr);
  context.EditField({0, 0, 400, 42}, "feld", -1, "wert", 5, true, true);
  context.EndPage();
  EXPECT_EQ(Text(out), kProlog +
                           "  <card id=\"a1\" title=\"Auftrag &lt;1&gt;\">\r\n"
                           "    <p align=\"center\">\r\n"
                           "      <input name=\"order_no_1\" type=\"text\" maxlength=\"10\"/>\r\n"
                           "    </p>\r\n"
                           "    <do type=\"accept\" label=\"Submit\">\r\n"
                           "      <go method=\"post\" href=\"/post?x=1&amp;y=$$\">\r\n"
                           "        <postfield name=\"order:no-1\" value=\"$(order_no_1)\"/>\r\n"
                           "      </go>\r\n"
                           "    </do>\r\n"
                           "  </card>\r\n"
                           "  <card id=\"a2\" title=\"Ohne Ziel\">\r\n"
                           "    <p align=\"center\">\r\n"
                           "      <input name=\"feld\" type=\"password\" maxlength=\"5\"/>\r\n"
                           "    </p>\r\n"
                           "  </card>\r\n"
                           "</wml>\r\n");
  // The values passed to the fields must not appear in the deck, neither for the plain input nor
  // for the password.
  EXPECT_EQ(Text(out).find("wert"), std::string::npos);
}

TEST(WmlContextTest, TextsParagraphsAndFormats) {
  MemStream out;
  TWMLContext context("Liste", &out, "", 0);
  // Formats are numbered from 0 in the order they are added, and the draw calls below choose them
  // by that number.
  context.AddFormat(MakeFormat(10, 700, true));
  context.AddFormat(MakeFormat(10, 400, true));
  context.AddFormat(MakeFormat(16, 400, false, true));
  context.BeginPage();
  context.DrawAlignedText(0, 0, 800, 42, 0, 0, TransparentColor, "a & b < \"c\" $d \xE4");
  // Format 1 differs from format 0 only in weight, so just the bold tag is closed and the italic
  // one stays open across the line break.
  context.DrawAlignedText(0, 100, 800, 142, 1, 0, TransparentColor, "kursiv");
  // The other alignment starts a new paragraph. The empty text is written as a non-breaking space,
  // and the 16 point underlined format gives the big and u tags.
  context.DrawAlignedText(0, 200, 800, 242, 2, 2, TransparentColor, "");
  context.EndPage();
  EXPECT_EQ(Text(out), kProlog +
                           "  <card id=\"init\" title=\"\">\r\n"
                           "    <p>\r\n"
                           "      <i><b>a &amp; b &lt; &quot;c&quot; $$d &#228;<br/>\r\n"
                           "      </b>kursiv</i>\r\n"
                           "    </p>\r\n"
                           "    <p align=\"right\">\r\n"
                           "      <big><u>&nbsp;</u></big>\r\n"
                           "    </p>\r\n"
                           "  </card>\r\n"
                           "</wml>\r\n");
}

// Decks of several pages, each checked with xmllint.
TEST(WmlContextTest, DecksAreWellFormedAndValid) {
  if (!test::HaveProgram("xmllint")) GTEST_SKIP() << "xmllint is missing";
  test::TempDir dir;
  MemStream out;
  // Each page has a context of its own, but both write to the same stream, so the output holds two
  // complete decks one after the other.
  for (int page = 0; page < 2; page++) {
    TWMLContext context("Formular", &out, "", page);
    context.AddFormat(MakeFormat(10, 700, false));
    context.BeginPage();
    // The temporary string with the card's id lives until the call returns, which is as long as
    // its pointer is needed here.
    context.BeginCard("Kunde & \"Partner\" $", ("k" + std::to_string(page)).c_str(), 2, "Sichern");
    context.DrawAlignedText(0, 0, 800, 42, 0, 1, TransparentColor, "Firma <&> \"$\" \xDF");
    context.EditField({0, 50, 400, 92}, "Firma-Name", -1, "x", 30, true, false);
    context.ListBox({0, 100, 400, 142}, "Ort", -1, "K\xF6ln,Kiel & Ulm,<Bonn>", false, 1, false,
                    true);
    context.CheckBox({0, 150, 400, 192}, "Aktiv", -1, "aktiv \"ja\"", true, true);
    context.RadioGroup({0, 200, 400, 242}, "Art", -1, "A,B", 0);
    context.SetLink("seite?a=1&b=$x", nullptr);
    context.PutImage(0, 250, 100, 300, 0, "LOGO.GIF", nullptr);
    context.OptionsMenu("Men\xFC", 2, "Start");
    context.EndPage();
  }
  std::string decks = Text(out);
  EXPECT_NE(decks.find("<postfield name=\"Firma-Name\" value=\"$(Firma_Name)\"/>"),
            std::string::npos);
  // A plain word as the action becomes the cmd parameter beside the context's name as obj, while
  // the path in the first test was written as it stood.
  EXPECT_NE(decks.find("<go method=\"post\" href=\"?obj=Formular&amp;cmd=Sichern\">"),
            std::string::npos);
  std::vector<std::string> pages;
  // Cuts the output at each XML declaration, since xmllint takes one document per file. The search
  // goes on one character after the current start, and the last piece runs to the end.
  for (size_t at = decks.find("<?xml"); at != std::string::npos;) {
    size_t next = decks.find("<?xml", at + 1);
    pages.push_back(decks.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  ASSERT_EQ(pages.size(), 2u);
  const std::string catalog = std::string(ZEM_FIXTURES_DIR) + "/wml/catalog.xml";
  const std::string dtd = std::string(ZEM_FIXTURES_DIR) + "/wml/wml_1.1.dtd";
  for (size_t i = 0; i < pages.size(); i++) {
    std::string file = dir.File("deck" + std::to_string(i) + ".wml");
    test::WriteFile(file, pages[i]);
    // The catalog leads libxml2 from the document type's public address to a local copy, so the
    // check works with --nonet.
    const std::string env = "XML_CATALOG_FILES='" + catalog + "' ";
    // Loads the document type named in the deck, which declares entities such as nbsp. Error
    // output is joined to the normal output, so an empty text means no complaint.
    EXPECT_EQ(test::ShellOutput(env + "xmllint --nonet --loaddtd --noout '" + file + "' 2>&1"), "")
        << pages[i];
    // Now the deck is validated against the given document type, which also finds elements or
    // attributes in places where they are not allowed.
    EXPECT_EQ(test::ShellOutput(env + "xmllint --nonet --noout --dtdvalid '" + dtd + "' '" + file +
                                "' 2>&1"),
              "")
        << pages[i];
  }
}

}  // namespace
}  // namespace cvn
