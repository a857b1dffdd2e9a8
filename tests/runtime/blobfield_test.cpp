// Picture values with their graphics through the data source, and the memo,
// picture and yes/no fields over a real table: what they draw and write as
// text, HTML and WML, and how a long memo goes on over pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "include/zemcore.h"
#include "picbytes.h"
#include "platform/ui/clock.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datasource/fmttext.h"
#include "runtime/datasource/zemstream.h"
#include "runtime/forms/activeelem.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/zemmask.h"
#include "runtime/imaging/win/krgraphic.h"
#include "runtime/krlib/win/krprinter.h"
#include "runtime/reports/htmlctx.h"
#include "runtime/reports/textctx.h"
#include "runtime/reports/win/spooler.h"
#include "runtime/reports/xmlctx.h"
#include "testtables.h"
#include "uitest.h"

namespace cvn {
namespace {

using test::Bytes;
using test::MemStream;
using test::Put16;
using test::Put32;

// Only the depth and the pixel bytes are set; width and height stay at the defaults of BmpSpec.
// Two calls give equal bytes, so a test can store one result and take the expected size from
// another.
Bytes Bmp() {
  test::BmpSpec spec;
  spec.bitCount = 24;
  spec.pixels = Bytes(16, 0x40);
  return test::MakeBmp(spec);
}

// Puts a 22-byte header before the metafile records: a 4-byte key, six 16-bit values, then 4 and 2
// zero bytes. The 100 and 200 among the six are the same extent that the one Rectangle record
// draws.
Bytes Wmf() {
  Bytes b;
  Put32(b, 0x9AC6CDD7);
  for (uint16_t v : {0, 0, 0, 100, 200, 1440}) Put16(b, v);
  Put32(b, 0);
  Put16(b, 0);
  test::Append(b, test::Wmf().Rectangle(0, 0, 100, 200).Bits());
  return b;
}

// The tests compare this written form on both sides and not the bytes a picture was loaded from,
// so a writer may lay out the data differently from the input as long as it does so each time.
Bytes Written(TkrGraphic& graphic) {
  MemStream out;
  graphic.Write(out);
  return out.Contents();
}

// Notes the picture, text and form-control calls.
class PictureContext : public TTextualContext {
 public:
  explicit PictureContext(TkrStream* stream = nullptr) : TTextualContext("test", stream, false) {}
  // The file is only named, never opened, and the base class is not called, so a test can use a
  // file that holds no real picture.
  void DrawPictureFile(int32_t, int32_t, int32_t, int32_t, int16_t mode, const char* file,
                       const char*) override {
    Calls.push_back("file " + std::to_string(mode) + " " + file);
  }
  // Notes the bytes from the stream's current position to its end, not its whole size. That shows
  // whether the caller has already read past the column's header: with the 2-byte header consumed,
  // the number equals the size of the picture alone.
  void DrawPictureStream(int32_t, int32_t, int32_t, int32_t, int16_t mode, int16_t kind,
                         TkrStream& stream, const char*) override {
    Calls.push_back("stream " + std::to_string(mode) + " " + std::to_string(kind) + " " +
                    std::to_string(stream.GetSize() - stream.GetPos()));
  }
  void DrawAlignedText(int32_t, int32_t, int32_t, int32_t, int32_t, int16_t, Colorref,
                       const char* text) override {
    Calls.push_back(std::string("text ") + text);
  }
  void CheckBox(const TRect&, const char* name, int32_t, const char* caption, bool,
                bool checked) override {
    Calls.push_back(std::string("check ") + name + " " + caption + (checked ? " on" : " off"));
  }
  // In the order of the calls. Nothing clears it, so each paint to be checked gets a context of
  // its own.
  std::vector<std::string> Calls;
};

using Calls = std::vector<std::string>;

// A memo value as a control hands it over.
class Memo : public TDataSource::IMemoView {
 public:
  // Keeps its own copy of the text, but the data source is given the address of the Memo itself. A
  // test therefore keeps the object alive until the record is posted or cancelled.
  explicit Memo(std::string text) : text_(std::move(text)) {}
  void WriteMemo(TkrStream& stream) override {
    TFormattedText(text_.c_str(), 80).SaveToStream(stream, false);
  }

 private:
  std::string text_;
};

// A table BILDER (Name, Aktiv, Notiz, Bild) with one record and a form over
// it.
class BlobFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called for one column at a time with n counting from 1, hence names[n - 1]. The arrays are
    // static, so the lambda needs no capture. Only Name, the first column, has a size.
    auto fill = [](int16_t n, ZemFieldSpec* spec, int32_t) -> int16_t {
      static const char* names[] = {"Name", "Aktiv", "Notiz", "Bild"};
      static const int16_t types[] = {1, 5, 7, 11};
      std::strcpy(spec->name, names[n - 1]);
      spec->type = types[n - 1];
      spec->size = n == 1 ? 20 : 0;
      return 0;
    };
    ASSERT_EQ(ZemRltnCreate(dir.File("BILDER.DAT").c_str(), "", 0, 2, 4, fill, 0, 0), 0);
    relation = ZemRltnOpen(dir.File("BILDER.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    source = std::make_unique<TZemDataSource>(uint8_t(relation));
    ASSERT_TRUE(source->IsOpen());
    char msg[256];
    ASSERT_EQ(source->Append(), 0);
    // Only Name is set, so the other columns start without a value, which the placeholder check
    // for Bild needs.
    ASSERT_EQ(source->SetStr("Name", "Albers", msg, 255), 0);
    ASSERT_EQ(source->Post(), 0);
    mask = std::make_unique<TZemMask>(1, source.get());
  }
  void TearDown() override {
    // Taken down against the order of construction: the form was made with a pointer to the
    // source, and the source works on the relation that is closed last.
    mask.reset();
    source.reset();
    ZemRltnCloseAll();
  }
  void PostBlob(TBlob& blob) {
    // The source is handed the blob's address, so the blob must last until Post returns. A failing
    // ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(source->Edit(), 0);
    source->SetBlobObject("Bild", &blob);
    ASSERT_EQ(source->Post(), 0);
  }
  // Writes the column's bytes as they are.
  void StoreColumn(const Bytes& bytes) {
    // Writes through the table handle beneath the source, so a test can lay down a header of its
    // own choice. The whole value goes in one block whose length is an int16_t, which limits it to
    // 32767 bytes.
    int8_t cursor = source->GetTableHandle();
    ASSERT_EQ(ZemTableEdit(cursor), 0);
    ASSERT_EQ(ZemTableInitPutBlob(cursor, "Bild", int32_t(bytes.size())), 0);
    ZemTablePutBlobBlock(reinterpret_cast<const char*>(bytes.data()), int16_t(bytes.size()));
    ASSERT_EQ(ZemTableDonePutBlob(cursor, "Bild"), 0);
    ASSERT_EQ(ZemTableEditConfirm(cursor), 0);
  }
  template <class T>
  T* Add(T* field) {
    // The field is in the form before it is attached. Elements without a column, such as the
    // buttons and the card, are inserted by the tests directly. The tests never delete an element
    // they have inserted.
    mask->InsertElement(0, -1, field);
    field->AttachDataSource();
    return field;
  }

  test::TempDir dir;
  int8_t relation = 0;
  std::unique_ptr<TZemDataSource> source;
  std::unique_ptr<TZemMask> mask;
};

TEST_F(BlobFieldTest, EmbeddedGraphicsRoundTrip) {
  struct Case {
    int32_t format;
    Bytes bytes;
  } cases[] = {{1, Bmp()}, {3, test::MakeWav(1, 8, Bytes(64, 0x80))}, {4, Wmf()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    MemStream in(c.bytes);
    TBlob blob(c.format, true, nullptr, LoadGraphicFromStream(in, c.format));
    ASSERT_TRUE(blob.Picture);
    // Taken before the post, so that the record read back is compared with the picture as it went
    // in.
    Bytes expected = Written(*blob.Picture);
    PostBlob(blob);
    std::unique_ptr<TBlob> back(source->GetBlob("Bild"));
    EXPECT_EQ(back->Format, c.format);
    EXPECT_TRUE(back->Embedded);
    EXPECT_FALSE(back->HasPath());
    ASSERT_TRUE(back->Picture);
    EXPECT_EQ(Written(*back->Picture), expected);
  }
}

TEST_F(BlobFieldTest, CopiesOfABlobHaveTheirOwnPicture) {
  MemStream in(Bmp());
  auto blob = std::make_unique<TBlob>(1, true, "/x/a.bmp", LoadGraphicFromStream(in, 1));
  TBlob copy(*blob);
  ASSERT_TRUE(copy.Picture);
  EXPECT_NE(copy.Picture, blob->Picture);
  EXPECT_EQ(copy.Path, "/x/a.bmp");
  Bytes expected = Written(*blob->Picture);
  // The original goes before the copy is written: a copy that merely shared the picture would now
  // point at freed memory.
  blob.reset();
  EXPECT_EQ(Written(*copy.Picture), expected);
}

TEST_F(BlobFieldTest, PictureFieldsDrawTheColumnsPicture) {
  auto* field = Add(new TPictureField(nullptr, 6, TRect{0, 0, 200, 200}, "Bild"));
  // Nothing stored: the placeholder in the layout view only.
  PictureContext layout;
  TPoint corner;
  field->Paint(layout, 0, 0, corner, true, false, true);
  EXPECT_EQ(layout.Calls, Calls{"text <Bild>"});

  // An odd header: a file relative to the table's directory.
  std::ofstream(dir.File("pic.bmp"), std::ios::binary) << "BM";
  Bytes linked;
  // Header 5 is odd and so marks a link; 7 is the length of the name "pic.bmp", which follows
  // without a terminator.
  Put16(linked, 5);
  Put16(linked, 7);
  for (char c : std::string("pic.bmp")) linked.push_back(uint8_t(c));
  StoreColumn(linked);
  PictureContext context;
  field->Paint(context, 0, 0, corner, true, false, false);
  EXPECT_EQ(context.Calls, Calls{"file 1 " + dir.File("pic.bmp")});

  // An even header: the data follow, of the kind it names.
  Bytes embedded;
  // Header 2 is even and arrives in the context as kind 1. The expected byte count is the whole
  // bitmap without these two bytes.
  Put16(embedded, 2);
  test::Append(embedded, Bmp());
  StoreColumn(embedded);
  PictureContext drawn;
  field->Paint(drawn, 0, 0, corner, true, false, false);
  EXPECT_EQ(drawn.Calls, Calls{"stream 1 1 " + std::to_string(Bmp().size())});

  // Any other style draws only background and frame.
  field->Style = 1;
  PictureContext plain;
  field->Paint(plain, 0, 0, corner, true, false, true);
  EXPECT_TRUE(plain.Calls.empty());
}

TEST_F(BlobFieldTest, LongMemosGoOnOverPages) {
  std::string text;
  // 200 lines on pages that are 50 lines high make the 4 pages expected below.
  for (int i = 1; i <= 200; i++) text += "Zeile " + std::to_string(i) + "\r\n";
  Memo memo(text);
  ASSERT_EQ(source->Edit(), 0);
  source->SetMemoObject("Notiz", &memo);
  auto* field = Add(new TMemoField(nullptr, TRect{0, 0, 1000, 100}, "Notiz"));
  field->PlainOutput = 1;
  field->SetFrameStyle(0);
  MemStream out;
  PictureContext context(&out);
  int32_t line = context.GetLineHeight();
  std::vector<int32_t> starts;
  TPrintParams params(0, 0, 2000, 50 * line, false);
  for (int page = 0; page < 10; page++) {
    // The first page starts at 0, each later one at the position that the Output before it left in
    // Continuation.
    starts.push_back(params.Continuation ? params.Continuation->Position : 0);
    params.Bottom = 50 * line;
    field->Output(context, params);
    // No continuation means that the memo is finished; the bound of 10 pages keeps a memo that
    // never ends from looping forever.
    if (!params.Continuation) break;
  }
  ASSERT_EQ(starts.size(), 4u);
  for (size_t i = 1; i < starts.size(); i++) EXPECT_GT(starts[i], starts[i - 1]);
  Bytes bytes = out.Contents();
  std::string printed(bytes.begin(), bytes.end());
  // The line break keeps "Zeile 10" or "Zeile 100" from matching in place of the first line.
  EXPECT_NE(printed.find("Zeile 1\r\n"), std::string::npos);
  EXPECT_NE(printed.find("Zeile 200"), std::string::npos);
  // Nothing was posted, so the edit is still open while memo, a local object, is about to go.
  source->Cancel();
}

// A memo or picture of more than 10000 bytes shows the wait cursor while it
// is written at the post; a short one does not.
std::vector<bool> longWrites;
TEST_F(BlobFieldTest, LongWritesAtThePostAreShown) {
  SetLongWriteIndicator([](bool busy) { longWrites.push_back(busy); });
  struct Case {
    size_t lines;
    std::vector<bool> told;
  } cases[] = {{10, {}}, {2000, {true, false}}};
  for (const Case& c : cases) {
    longWrites.clear();
    std::string text;
    for (size_t i = 1; i <= c.lines; i++) text += "Zeile " + std::to_string(i) + "\r\n";
    Memo memo(text);
    ASSERT_EQ(source->Edit(), 0);
    source->SetMemoObject("Notiz", &memo);
    ASSERT_EQ(source->Post(), 0);
    EXPECT_EQ(longWrites, c.told) << c.lines;
  }
  longWrites.clear();
  std::string path = dir.File("gross.bmp");
  test::BmpSpec big;
  big.width = 100, big.height = 100, big.bitCount = 24;
  big.pixels.assign(100 * 300, 0x80);
  Bytes bmp = test::MakeBmp(big);
  test::WriteFile(path, std::string(bmp.begin(), bmp.end()));
  // Embedded with a path but without a loaded picture, so the data to store have to come from the
  // file. Its pixels alone are 100 rows of 300 bytes, 30000 in all, and must show the cursor as a
  // long memo does.
  TBlob linked(pictBitmap, true, path.c_str(), nullptr);
  PostBlob(linked);
  EXPECT_EQ(longWrites, (std::vector<bool>{true, false}));
  // The indicator is global and would otherwise go on noting the writes of later tests.
  SetLongWriteIndicator(nullptr);
}

TEST_F(BlobFieldTest, YesNoCheckBoxesAreCheckedUnlessTheValueSaysNo) {
  auto* field = Add(new TYesNoField(nullptr, 1, TRect{0, 0, 100, 30}, "Aktiv"));
  char msg[256];
  for (const char* value : {"Ja", "Nein"}) {
    ASSERT_EQ(source->Edit(), 0);
    ASSERT_EQ(source->SetStr("Aktiv", value, msg, 255), 0);
    ASSERT_EQ(source->Post(), 0);
    PictureContext context;
    TPrintParams params(0, 0, 2000, 2000, false);
    field->Output(context, params);
    EXPECT_EQ(context.Calls,
              Calls{std::string("check Aktiv:0 Aktiv") + (value[0] == 'N' ? " off" : " on")});
  }
}

// A form of these fields and a button printed as text: the values as
// painted text, the button's text for a kind that markup alone knows.
TEST_F(BlobFieldTest, PrintedAsText) {
  char msg[256];
  ASSERT_EQ(source->Edit(), 0);
  ASSERT_EQ(source->SetStr("Aktiv", "Nein", msg, 255), 0);
  Memo memo("Erste Zeile der Notiz\r\nzweite Zeile");
  source->SetMemoObject("Notiz", &memo);
  ASSERT_EQ(source->Post(), 0);
  auto* yesNo = Add(new TYesNoField(nullptr, 5, TRect{0, 0, 400, 40}, "Aktiv"));
  auto* memoField = Add(new TMemoField(nullptr, TRect{0, 60, 1000, 200}, "Notiz"));
  auto* button = new TMacroField(nullptr, TRect{0, 220, 400, 260}, bkNext, "Weiter", "");
  mask->InsertElement(0, -1, button);
  for (TMaskField* field : std::vector<TMaskField*>{yesNo, memoField}) {
    field->PlainOutput = 1;
    field->SetFrameStyle(0);
  }
  MemStream out;
  TTextualContext context("seite", &out, false);
  context.BeginPage();
  for (TMaskElement* e : std::vector<TMaskElement*>{yesNo, memoField, button}) {
    // Each element gets fresh params, so nothing that one Output leaves in them, such as a
    // continuation, reaches the next element.
    TPrintParams params(0, 0, 2000, 2970, false);
    e->Output(context, params);
  }
  context.EndPage();
  Bytes bytes = out.Contents();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            test::ReadFile(ZEM_FIXTURES_DIR "/forms/active_fields.txt"));
}

// The same form through the printer spooler into a PDF file: its text, as an
// outside reader lays it out, against a golden file.
TEST_F(BlobFieldTest, PrintedAsPdf) {
  if (!test::HaveProgram("pdftotext")) GTEST_SKIP() << "pdftotext is missing";
  char msg[256];
  ASSERT_EQ(source->Edit(), 0);
  ASSERT_EQ(source->SetStr("Aktiv", "Nein", msg, 255), 0);
  Memo memo("Erste Zeile der Notiz\r\nzweite Zeile");
  source->SetMemoObject("Notiz", &memo);
  ASSERT_EQ(source->Post(), 0);
  auto* yesNo = Add(new TYesNoField(nullptr, 5, TRect{0, 0, 400, 40}, "Aktiv"));
  auto* memoField = Add(new TMemoField(nullptr, TRect{0, 60, 1000, 200}, "Notiz"));
  auto* button = new TMacroField(nullptr, TRect{0, 220, 400, 260}, bkNext, "Weiter", "");
  mask->InsertElement(0, -1, button);
  for (TMaskField* field : std::vector<TMaskField*>{yesNo, memoField}) {
    field->PlainOutput = 1;
    field->SetFrameStyle(0);
  }
  std::string file = dir.File("seite.pdf");
  TkrPrinter printer;
  printer.SetPaperSize(2100, 2970);
  {
    // The spooler lives in a block of its own so that it is destroyed before pdftotext opens the
    // file.
    TPrtSpooler spooler("Kartei", file.c_str(), &printer);
    ASSERT_TRUE(spooler.IsUsable());
    spooler.SetMapping(0);
    ASSERT_GE(spooler.StartDoc(), 0);
    ASSERT_TRUE(spooler.StartPage());
    TSgmlContext* context = spooler.GetContext();
    ASSERT_NE(context, nullptr);
    context->AddFormat(new TkrFormat);
    context->BeginPage();
    for (TMaskElement* e : std::vector<TMaskElement*>{yesNo, memoField, button}) {
      TPrintParams params(100, 100, 2000, 2870, false);
      e->Output(*context, params);
    }
    context->EndPage();
    EXPECT_GE(spooler.EndPage(1), 0);
    EXPECT_GE(spooler.EndDoc(), 0);
  }
  // The sed step drops the spaces at the ends of lines, so the golden file must hold none there.
  EXPECT_EQ(test::ShellOutput("pdftotext -layout '" + file + "' - | sed 's/ *$//'"),
            test::ReadFile(ZEM_FIXTURES_DIR "/forms/active_fields.pdf.txt"));
}

// The same form as markup: an HTML page and a WML deck per record, against
// golden files, which tidy and xmllint accept; the check box is checked for
// "Ja" and not for "Nein".
TEST_F(BlobFieldTest, MarkupOfTheFormPassesTidyAndXmllint) {
  if (!test::HaveProgram("tidy") || !test::HaveProgram("xmllint"))
    GTEST_SKIP() << "tidy or xmllint is missing";
  char msg[256];
  ASSERT_EQ(source->Edit(), 0);
  Memo memo("Notiz <eins> & zwei");
  source->SetMemoObject("Notiz", &memo);
  ASSERT_EQ(source->Post(), 0);
  auto* box = Add(new TYesNoField(nullptr, 1, TRect{0, 0, 400, 40}, "Aktiv"));
  auto* memoField = Add(new TMemoField(nullptr, TRect{0, 60, 1000, 200}, "Notiz"));
  auto* submit = new TMacroField(nullptr, TRect{0, 220, 400, 260}, bkSubmit, "Sichern", "");
  auto* reset = new TMacroField(nullptr, TRect{500, 220, 900, 260}, bkReset, "Verwerfen", "");
  mask->InsertElement(0, -1, submit);
  mask->InsertElement(0, -1, reset);
  auto* card = new TCardElement(nullptr, TRect{0, 280, 400, 320});
  // Title and identifier are expressions, so a constant text needs quotation marks of its own
  // inside the C++ string.
  card->Title = "\"Kunde\"";
  card->Identifier = "\"k1\"";
  card->CardAction = TkrAction(TkrAction::Text, "Sichern");
  card->AddOption("Weiter", TkrAction(TkrAction::Text, "Weiter"));
  card->AddOption("Leer", TkrAction(TkrAction::Text, ""));
  mask->InsertElement(0, -1, card);
  std::vector<TMaskElement*> html = {box, memoField, submit, reset};
  // The card's expressions are solved without a cursor of their own.
  source->SetPrimaryTable();
  std::vector<TMaskElement*> wml = {card, box, memoField};

  // A fixed time keeps anything dated in the output equal to the golden files on each run.
  zem::ui::SetClock([] { return QDateTime(QDate(2024, 3, 7), QTime(9, 5)); });
  MemStream htmlOut, wmlOut;
  int page = 0;
  for (const char* value : {"Ja", "Nein"}) {
    ASSERT_EQ(source->Edit(), 0);
    ASSERT_EQ(source->SetStr("Aktiv", value, msg, 255), 0);
    ASSERT_EQ(source->Post(), 0);
    // Each record gets new contexts that write on into the same two streams, so each stream ends
    // up with two documents, "Ja" first and "Nein" second.
    THTMLContext htmlContext("Kartei", &htmlOut, "", page);
    TWMLContext wmlContext("Kartei", &wmlOut, "", page);
    page++;
    for (auto [context, elements] :
         {std::pair<TSgmlContext*, std::vector<TMaskElement*>*>{&htmlContext, &html},
          {&wmlContext, &wml}}) {
      context->BeginPage();
      for (TMaskElement* e : *elements) {
        TPrintParams params(0, 0, 2000, 2970, false);
        TPoint corner;
        if (e == card)
          card->Paint(*context, 0, 0, corner, false, false, false);
        else
          e->Output(*context, params);
      }
      context->EndPage();
    }
  }
  // Put back before the checks, since a failing ASSERT below would leave the test with the fixed
  // clock still set.
  zem::ui::SetClock({});
  Bytes bytes = htmlOut.Contents();
  std::string pages(bytes.begin(), bytes.end());
  bytes = wmlOut.Contents();
  std::string decks(bytes.begin(), bytes.end());
  EXPECT_EQ(pages, test::ReadFile(ZEM_FIXTURES_DIR "/forms/active_fields.htm"));
  EXPECT_EQ(decks, test::ReadFile(ZEM_FIXTURES_DIR "/forms/active_fields.wml"));
  // The search starts at 1 to pass the tag that opens the first page at position 0, and so finds
  // the start of the page for "Nein".
  size_t second = pages.find("<HTML>", 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(pages.substr(0, second).find("CHECKED"), std::string::npos);
  EXPECT_EQ(pages.substr(second).find("CHECKED"), std::string::npos);
  size_t secondDeck = decks.find("<?xml", 1);
  EXPECT_NE(decks.substr(0, secondDeck).find("ivalue=\"1\" multiple"), std::string::npos);
  EXPECT_NE(decks.substr(secondDeck).find("ivalue=\"\" multiple"), std::string::npos);

  std::string file = dir.File("seite.htm");
  test::WriteFile(file, pages.substr(0, second));
  // tidy: 0 clean, 1 warnings, 2 errors.
  EXPECT_EQ(std::system(("tidy -q -e '" + file + "' >/dev/null 2>&1; test $? -lt 2").c_str()), 0);
  // Catalog and DTD are local copies, which xmllint needs here because --nonet forbids it to fetch
  // them.
  const std::string catalog = std::string(ZEM_FIXTURES_DIR) + "/wml/catalog.xml";
  const std::string dtd = std::string(ZEM_FIXTURES_DIR) + "/wml/wml_1.1.dtd";
  size_t next = decks.find("<?xml", 1);
  for (const std::string& deck : {decks.substr(0, next), decks.substr(next)}) {
    std::string wmlFile = dir.File("deck.wml");
    test::WriteFile(wmlFile, deck);
    // xmllint prints nothing for a valid deck, and its error messages are led into the same
    // output, so a fault in the deck makes the text differ from "".
    EXPECT_EQ(test::ShellOutput("XML_CATALOG_FILES='" + catalog +
                                "' xmllint --nonet --noout "
                                "--dtdvalid '" +
                                dtd + "' '" + wmlFile + "' 2>&1"),
              "")
        << deck;
  }
}

}  // namespace
}  // namespace cvn
