// The output procedures of engine jobs: real jobs run by the engine into the
// text spooler and into a recording page, the job font's settings, the
// procedures without a target, message boxes for macro libraries, and the
// pictures and sounds of blob columns.
#include "runtime/reports/win/jobout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "picbytes.h"
#include "platform/ui/commondialogs.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/sound.h"
#include "runtime/datasource/fmttext.h"
#include "runtime/datasource/sgmlctx.h"
#include "runtime/datasource/zemstream.h"
#include "runtime/imaging/win/krgraphic.h"
#include "runtime/krlib/win/krprinter.h"
#include "runtime/reports/win/spooler.h"
#include "testtables.h"
#include "uitest.h"

namespace cvn {
namespace {

// A page that records what is drawn on it.
class RecordingContext : public TSgmlContext {
 public:
  // The log belongs to the spooler, so the entries of every context it creates land in one list in
  // the order of drawing.
  explicit RecordingContext(std::vector<std::string>& log) : TSgmlContext("Internal"), log_(log) {}
  // The text is handed over for good, so it is deleted here. Nothing is logged, and the position
  // is set to -1.
  void DrawWrappedText(const TRect&, int32_t, int32_t, int16_t, Colorref, TFormattedText* text,
                       int32_t& position) override {
    delete text;
    position = -1;
  }
  void DrawAlignedText(int32_t, int32_t, int32_t, int32_t, int32_t, int16_t, Colorref,
                       const char*) override {}
  // A fixed width of 20 for each character and a height of 50 make the sizes predictable: "abc" is
  // 60 wide. A negative length means that the text runs to its terminating zero.
  TSize GetTextExtent(const char* text, int32_t length) override {
    return {int32_t(length < 0 ? std::strlen(text) : size_t(length)) * 20, 50};
  }
  TSize GetTabbedTextExtent(const char* text, int32_t length, int32_t, const int32_t*) override {
    return GetTextExtent(text, length);
  }
  TkrDC* GetDC() override { return nullptr; }
  // Also moves the base class, so that its current position stays right while the move is logged.
  void MoveTo(int32_t x, int32_t y) override {
    TSgmlContext::MoveTo(x, y);
    log_.push_back("M" + std::to_string(x) + "," + std::to_string(y));
  }
  bool LineTo(int32_t x, int32_t y) override {
    log_.push_back("L" + std::to_string(x) + "," + std::to_string(y));
    return true;
  }
  // The length must be the real number of characters here; unlike GetTextExtent this takes no
  // negative value.
  bool TextOut(const char* text, int32_t length) override {
    log_.push_back("T" + std::string(text, size_t(length)));
    return true;
  }
  // Logs face, height, weight and italic, for example "FArial,-42,400,0", so a test can compare a
  // font as one string.
  void SelectFont(const zem::ui::Font& font) override {
    const zem::ui::LogFont& lf = font.GetLogFont();
    log_.push_back(std::string("F") + lf.lfFaceName + "," + std::to_string(lf.lfHeight) + "," +
                   std::to_string(lf.lfWeight) + "," + std::to_string(lf.lfItalic));
  }
  // The height of 50 and the leading of 4 give the line height of 54 that the font test expects.
  bool GetTextMetrics(zem::ui::TextMetrics& tm) override {
    tm = {};
    tm.tmHeight = 50;
    tm.tmExternalLeading = 4;
    tm.tmAveCharWidth = 20;
    return true;
  }
  // Logs the type of the picture, then the left, top, right and bottom edges and the mode, as in
  // "P4:100,200,400,600/1".
  void DrawPicture(int32_t l, int32_t t, int32_t r, int32_t b, int16_t mode, TkrGraphic* graphic,
                   const char*) override {
    log_.push_back("P" + std::to_string(graphic->Type) + ":" + std::to_string(l) + "," +
                   std::to_string(t) + "," + std::to_string(r) + "," + std::to_string(b) + "/" +
                   std::to_string(mode));
  }

 private:
  std::vector<std::string>& log_;
};

// Runs the page sequence of the real spooler but hands out recording contexts, so the output of a
// job can be read from log.
class RecordingSpooler : public TSpooler {
 public:
  RecordingSpooler() : TSpooler("Job", "", nullptr) {}
  TSgmlContext* CreateContext() override { return new RecordingContext(log); }
  int16_t EndPage(int16_t last) override {
    // Logged before the base class ends the page, so the entry follows what was drawn on that
    // page.
    log.push_back("E" + std::to_string(last));
    return TSpooler::EndPage(last);
  }
  std::vector<std::string> log;
};

// The height is in tenths of a point, so 120 is a 12 point font, and not the negative character
// height that the log shows later.
zem::ui::LogFont JobFont(const char* face, int32_t tenthsOfPoint) {
  zem::ui::LogFont lf;
  std::strncpy(lf.lfFaceName, face, 31);
  lf.lfHeight = tenthsOfPoint;
  return lf;
}

// Gives each test a table of three records with a text column and a blob column, and a cursor on
// the first record. The blobs stay empty until WriteBlob fills one.
class JobOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before any job, since the engine reaches the output procedures through these
    // callbacks.
    RegisterEngineOutputCallbacks();
    ASSERT_EQ(test::CreateTable(dir_.File("KUNDE.DAT"), {{1, "Name", 20}, {11, "Bild", 0}}), 0);
    relation_ = ZemRltnOpen(dir_.File("KUNDE.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation_, 0);
    cursor_ = ZemTableCreate(relation_);
    ASSERT_GT(cursor_, 0);
    for (const char* name : {"Adam", "Berg", "Cramer"}) {
      ASSERT_EQ(ZemTableAppend(cursor_), 0);
      ASSERT_EQ(ZemTableSetStr(cursor_, "Name", name), 0);
      ASSERT_EQ(ZemTableAppendConfirm(cursor_), 0);
    }
    // Appending leaves the cursor elsewhere, and the blob tests write to the record it stands on.
    ASSERT_GE(ZemTableFirst(cursor_), 0);
  }
  void TearDown() override {
    // The target is a spooler local to the test body and is gone by now, so the reference to it is
    // dropped before anything else.
    ClearJobPrintTarget();
    // The cursor goes before the relation it was made on is closed.
    ZemTableDelete(cursor_);
    ZemRltnCloseAll();
    ZemGetLastError(nullptr, 0);
    zem::ui::SetMessageBoxResponder({});
    zem::ui::SetSoundOutput(nullptr);
  }
  int16_t RunJob(const std::string& source) {
    test::WriteFile(dir_.File("job.txt"), source);
    return ZemExecuteJob(cursor_, dir_.File("job.txt").c_str(), 0, "", 0);
  }
  // Writes the current record's blob: the header, then a linked path or the
  // data.
  void WriteBlob(int16_t header, const std::string& pathOrData) {
    ASSERT_EQ(ZemTableEdit(cursor_), 0);
    {
      // Bit 0 of the header marks a linked file: 7 is followed by a path, 6 and 2 by the data
      // itself.
      const bool linked = header & 1;
      // Two bytes for the header and, for a link, two more besides the characters of the path. The
      // 15 characters of "BILDER\\LOGO.WMF" need 19 bytes.
      int32_t size = int32_t(2 + pathOrData.size() + (linked ? 2 : 0));
      // The inner block ends the stream before the edit is confirmed, so the blob is complete when
      // the record is written.
      TZemBlobStream blob(cursor_, "Bild", TZemStream::kModeWrite, size);
      blob.WriteInt16(header);
      if (linked)
        blob.WriteString(pathOrData.c_str());
      else
        blob.Write(pathOrData.data(), int32_t(pathOrData.size()));
      ASSERT_EQ(blob.Status, 0);
    }
    ASSERT_EQ(ZemTableEditConfirm(cursor_), 0);
  }
  // Built from a range and not from a pointer, because the pictures and sounds contain zero bytes.
  static std::string Str(const test::Bytes& b) { return std::string(b.begin(), b.end()); }

  test::TempDir dir_;
  int8_t relation_ = 0;
  int8_t cursor_ = 0;
};

TEST_F(JobOutputTest, AJobPrintsIntoTheTextSpooler) {
  TkrPrinter printer;
  const std::string out = dir_.File("liste.txt");
  TStreamSpooler spooler("Liste", out.c_str(), 0, &printer);
  SetJobPrintTarget(&spooler, JobFont("Courier New", 100));
  ASSERT_EQ(RunJob(".DATA\r\n$Name\r\n"), 0);
  ClearJobPrintTarget();
  // The engine measures its cell on the page (16 x 42) and sets the text
  // line by line.
  EXPECT_EQ(test::ReadFile(out), "Adam\r\nBerg\r\nCramer\r\n");
  // Read after the target was cleared: the measured metrics outlive it.
  EXPECT_EQ(JobOutputState().Metrics.tmHeight, 42);
}

TEST_F(JobOutputTest, AJobDrawsTextAndLinesWithItsFont) {
  RecordingSpooler spooler;
  SetJobPrintTarget(&spooler, JobFont("Arial", 120));
  // Setting the target alone must not touch the mapping mode.
  EXPECT_EQ(spooler.MappingMode, 0);
  ASSERT_EQ(RunJob(".DATA\r\n$Name\r\n.HL 0\r\n"), 0);
  ClearJobPrintTarget();
  const std::vector<std::string>& log = spooler.log;
  ASSERT_FALSE(log.empty());
  // 12 points: a character height of 42 tenths of a millimetre.
  EXPECT_EQ(log.front(), "FArial,-42,400,0");
  std::string texts, lines;
  // Splits the log by its first letter: texts are compared exactly, while for lines it is enough
  // that the job drew one.
  for (const std::string& entry : log) {
    if (entry[0] == 'T') texts += entry.substr(1) + "|";
    if (entry[0] == 'L') lines += entry + " ";
  }
  EXPECT_EQ(texts, "Adam|Berg|Cramer|");
  EXPECT_FALSE(lines.empty());
  // The last page is ended with 1, and nothing may be drawn after it.
  EXPECT_EQ(log.back(), "E1");
}

TEST_F(JobOutputTest, FontSettings) {
  // The face name is cut to 31 characters, which ends it just after "mit".
  WuiSetFont("Ein sehr langer Schriftname mit vierzig Z", 10, 0, 0, 0);
  EXPECT_STREQ(JobOutputState().FaceName, "Ein sehr langer Schriftname mit");
  WuiSetFont("Arial", 10, 1, 0, 0);
  // Bold is set by itself and must leave the italic of the call before as it is; WuiSetItalic
  // below is the reverse case.
  WuiSetBoldFace(1);
  // A reference, so the checks further down see the state as it is at that moment.
  const TJobOutputState& s = JobOutputState();
  EXPECT_STREQ(s.FaceName, "Arial");
  EXPECT_EQ(s.Points, 10);
  EXPECT_TRUE(s.Italic);
  EXPECT_TRUE(s.Bold);
  // 10 points are 10 * 254 / 72 = 35.3 tenths of a millimetre, rounded to 35; the minus sign marks
  // a character height.
  EXPECT_EQ(s.LogFont.lfHeight, -35);
  EXPECT_EQ(s.LogFont.lfWeight, 700);
  EXPECT_EQ(s.LogFont.lfItalic, 1);
  WuiSetItalic(0);
  EXPECT_TRUE(s.Bold);
  EXPECT_FALSE(s.Italic);

  // A change of font between pages reaches the next page.
  RecordingSpooler spooler;
  SetJobPrintTarget(&spooler, JobFont("Arial", 100));
  // A new target brings its own font, so the bold set before is gone.
  EXPECT_FALSE(s.Bold);
  ASSERT_EQ(WuiBeginPrinting(), 0);
  WuiSetFont("Times New Roman", 20, 0, 1, 0);
  ASSERT_EQ(WuiBeginPage(), 0);
  // First in the log, so the font was selected with the page and not at the start of printing. 20
  // points are 70.6 tenths of a millimetre, rounded up to 71.
  EXPECT_EQ(spooler.log.front(), "FTimes New Roman,-71,700,0");
  int16_t w = 0, h = 0;
  // The width is returned as well as written to w: three characters of 20.
  EXPECT_EQ(WuiGetTextSize("abc", &w, &h), 60);
  EXPECT_EQ(h, 54);
  WuiGetCharCell(&w, &h);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 54);
  EXPECT_EQ(WuiEndPage(1), 0);
  WuiEndPrinting();
  // Without a page: width 0 and the last line height.
  EXPECT_EQ(WuiGetTextSize("abc", &w, &h), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 54);
}

TEST_F(JobOutputTest, WithoutATargetNothingPrints) {
  ClearJobPrintTarget();
  EXPECT_EQ(WuiBeginPrinting(), -1);
  EXPECT_EQ(WuiBeginPage(), -1);
  EXPECT_EQ(WuiEndPage(0), -1);
  EXPECT_EQ(WuiDrawBlobXY(cursor_, "Bild", 0, 0, 100, 100), -1);
  // These procedures have no result to report a failure with, so without a target they have to
  // return quietly.
  WuiPrintXY(0, 0, "x");
  WuiMoveTo(1, 1);
  WuiLineTo(2, 2);
  WuiEndPrinting();
  // The job does not run: nothing is written.
  EXPECT_EQ(RunJob(".DATA\r\n$Name\r\n"), 0);

  // A spooler whose document cannot start refuses the job.
  TStreamSpooler spooler("Liste", dir_.File("fehlt/liste.txt").c_str(), 0, nullptr);
  // The folder "fehlt" does not exist, so the output file cannot be created, and the start of
  // printing has to report it although a target is set.
  SetJobPrintTarget(&spooler, JobFont("Arial", 100));
  EXPECT_EQ(WuiBeginPrinting(), -1);
}

TEST_F(JobOutputTest, MessagesForMacroLibraries) {
  std::vector<zem::ui::MessageBoxRequest> boxes;
  zem::ui::SetMessageBoxResponder([&](const zem::ui::MessageBoxRequest& r) {
    boxes.push_back(r);
    return zem::ui::IDYES;
  });
  // The valid types are 0 to 4. Outside them the answer is -1 and no box appears.
  EXPECT_EQ(WuiMessage("Titel", "Text", 5), -1);
  EXPECT_EQ(WuiMessage("Titel", "Text", -1), -1);
  EXPECT_TRUE(boxes.empty());
  // The low digit is the set of buttons and the high digit the icon: 0x24 is the question mark
  // with Yes and No, 0x23 the same with Cancel added.
  const uint16_t styles[] = {0x40, 0x30, 0x41, 0x24, 0x23};
  for (int16_t type = 0; type <= 4; ++type) {
    EXPECT_EQ(WuiMessage("Titel", "Frage?", type), zem::ui::IDYES);
    // Bits above the low byte are left out of the comparison, as they are neither buttons nor
    // icon.
    EXPECT_EQ(boxes.back().style & 0xFF, styles[type]) << type;
  }
  EXPECT_EQ(boxes.back().caption, "Titel");
  EXPECT_EQ(boxes.back().text, "Frage?");

  // Room for 11 characters and the terminating zero. The chosen path is longer and is cut to
  // "/daten/eine", which has exactly 11.
  char buffer[12] = "alt.txt";
  zem::ui::QueueDialogAnswer({true, "/daten/eine/lange/datei.txt", 1, {}});
  EXPECT_EQ(WuiChooseFile("Alle|*.*|", buffer, 11), 1);
  EXPECT_STREQ(buffer, "/daten/eine");
  // A cancelled dialog gives 2, and the buffer keeps the path chosen before.
  zem::ui::QueueDialogAnswer({false, "", 1, {}});
  EXPECT_EQ(WuiChooseFile("Alle|*.*|", buffer, 11), 2);
  EXPECT_STREQ(buffer, "/daten/eine");
}

TEST_F(JobOutputTest, PicturesAndSoundsOfBlobColumns) {
  // Linked metafile (header 7) in a folder beside the table.
  std::filesystem::create_directories(dir_.File("bilder"));
  test::WriteFile(dir_.File("bilder/logo.wmf"),
                  Str(test::Placeable(1440, 720, 1440, test::StandardMetafile())));
  // The path has capitals and a backslash while the folder and the file are in lower case, so
  // loading has to resolve both and start from the table's folder.
  WriteBlob(7, "BILDER\\LOGO.WMF");
  // The caller owns the picture, hence the unique_ptr.
  std::unique_ptr<TkrGraphic> graphic(LoadJobPicture(cursor_, "Bild"));
  ASSERT_NE(graphic, nullptr);
  EXPECT_EQ(graphic->Type, 4);
  EXPECT_EQ(graphic->GetStatus(), 1);
  RecordingSpooler spooler;
  SetJobPrintTarget(&spooler, JobFont("Arial", 100));
  ASSERT_EQ(WuiBeginPrinting(), 0);
  ASSERT_EQ(WuiBeginPage(), 0);
  EXPECT_EQ(WuiDrawBlobXY(cursor_, "Bild", 100, 200, 300, 400), 0);
  // The call gives a corner and a size, the log the edges: 100 + 300 = 400 and 200 + 400 = 600.
  EXPECT_EQ(spooler.log.back(), "P4:100,200,400,600/1");

  // A linked file that is missing, an empty blob, a column that is none.
  WriteBlob(7, "fehlt.wmf");
  EXPECT_EQ(WuiDrawBlobXY(cursor_, "Bild", 0, 0, 10, 10), -1);
  // Moves to the second record, whose blob was never written.
  ASSERT_GE(ZemTableMoveBy(cursor_, 1), 0);
  EXPECT_EQ(WuiDrawBlobXY(cursor_, "Bild", 0, 0, 10, 10), -1);
  EXPECT_EQ(WuiDrawBlobXY(cursor_, "Name", 0, 0, 10, 10), -1);
  EXPECT_EQ(WuiPlaySound(cursor_, "Bild"), -1);

  // An embedded sound plays, and draws as its symbol.
  zem::ui::SilentSoundOutput silent;
  // Records the bytes instead of playing them. It is local to the test, so TearDown takes it out
  // again.
  zem::ui::SetSoundOutput(&silent);
  // In 8-bit samples 0x80 is the middle value, so this is a short stretch of silence.
  const std::string wave = Str(test::MakeWav(1, 8, test::Bytes(64, 0x80)));
  WriteBlob(6, wave);
  EXPECT_EQ(WuiPlaySound(cursor_, "Bild"), 0);
  ASSERT_EQ(silent.Played.size(), 1u);
  EXPECT_EQ(Str(silent.Played[0]), wave);
  EXPECT_EQ(WuiDrawBlobXY(cursor_, "Bild", 0, 0, 10, 10), 0);
  EXPECT_EQ(spooler.log.back(), "P3:0,0,10,10/1");
  // A picture is no sound.
  test::BmpSpec bmp;
  bmp.bitCount = 24;
  bmp.pixels = test::Bytes(16, 0);
  // The header names a picture held in the record, so the sound procedure has to refuse it while
  // drawing gives type 1.
  WriteBlob(2, Str(test::MakeBmp(bmp)));
  EXPECT_EQ(WuiPlaySound(cursor_, "Bild"), -1);
  EXPECT_EQ(WuiDrawBlobXY(cursor_, "Bild", 0, 0, 10, 10), 0);
  EXPECT_EQ(spooler.log.back(), "P1:0,0,10,10/1");
  WuiEndPage(1);
  WuiEndPrinting();
}

}  // namespace
}  // namespace cvn
