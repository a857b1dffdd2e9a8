// The editors' printing as a user drives it: the memo and the picture editor
// print through the print dialog into a printer-data file (PDF), whose text
// and picture lie inside the page's margins at a readable size; and the
// printer set-up offers the printer besides paper, orientation and margins;
// the customer list prints every line of a contact of many lines, above the
// page footer, and its progress box names the file format printed to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "gui_session.h"
#include "zemcore.h"

namespace zem::gui {
namespace {

// 10 mm in points, less a little for rounding: no printout comes nearer to
// the paper's edge.
constexpr double kMarginPt = 27.5;

struct Box {
  double xMin, yMin, xMax, yMax;
  std::string word;
};

// The standard output of a command line.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// The page size (points) and the words of the first page of a PDF file.
bool Words(const std::string& pdf, double& width, double& height, std::vector<Box>& words) {
  const std::string html = Output("pdftotext -f 1 -l 1 -bbox '" + pdf + "' - 2>/dev/null");
  std::smatch m;
  if (!std::regex_search(html, m, std::regex(R"re(<page width="([0-9.]+)" height="([0-9.]+)")re")))
    return false;
  width = std::stod(m[1]);
  height = std::stod(m[2]);
  std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator();
       ++it) {
    const std::smatch& w = *it;
    words.push_back({std::stod(w[1]), std::stod(w[2]), std::stod(w[3]), std::stod(w[4]), w[5]});
  }
  return true;
}

// The darkened part of the first page rendered at 72 dpi (in points): empty
// when nothing is drawn or the page cannot be rendered.
std::optional<Box> Inked(const std::string& pdf, const std::string& work) {
  const std::string base = work + "/inked";
  Output("pdftoppm -f 1 -l 1 -r 72 -gray -singlefile '" + pdf + "' '" + base + "' 2>/dev/null");
  const std::string pgm = ReadFile(base + ".pgm");
  int w = 0, h = 0, max = 0, used = 0;
  if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &w, &h, &max, &used) != 3 || w <= 0 || h <= 0)
    return std::nullopt;
  const size_t start = size_t(used) + 1;
  if (pgm.size() < start + size_t(w) * size_t(h)) return std::nullopt;
  Box box{1e9, 1e9, -1, -1, ""};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (static_cast<unsigned char>(pgm[start + size_t(y) * size_t(w) + size_t(x)]) < 200) {
        box.xMin = std::min<double>(box.xMin, x);
        box.yMin = std::min<double>(box.yMin, y);
        box.xMax = std::max<double>(box.xMax, x + 1);
        box.yMax = std::max<double>(box.yMax, y + 1);
      }
  if (box.xMax < 0) return std::nullopt;
  return box;
}

// Waits for a complete PDF file.
bool WaitForPdf(const std::string& path) {
  return WaitUntil([&] { return ReadFile(path).find("%%EOF") != std::string::npos; }, 20000);
}

class PrintingGuiTest : public GuiSession {
 protected:
  PrintingGuiTest() : GuiSession({"pdftotext", "pdfimages", "pdftoppm"}) {}

  // "Drucken..." of the active editor into a printer-data file.
  static bool PrintIntoFile(GuiProgram& program, const std::string& file) {
    size_t mark = program.LogMark();
    if (program.Command("alt+d", {"Drucken..."}) != "") return false;
    std::optional<Shown> dialog = program.WaitForWindow(mark, "Drucken");
    if (!dialog) return false;
    const Control* toFile = dialog->Find("QRadioButton", "Datei");
    const Control* data = dialog->Find("QRadioButton", "Druckerdaten");
    const Control* name = dialog->Find("QLineEdit", "");
    const Control* ok = dialog->Find("QPushButton", "Ok");
    if (!toFile || !data || !name || !ok) return false;
    program.Click(*toFile);
    program.Click(*data);
    program.Click(*name);
    program.Key("ctrl+a");
    program.Type(file);
    program.Click(*ok);
    return WaitForPdf(file);
  }
};

TEST_F(PrintingGuiTest, TheEditorsPrintInsideTheMarginsAtAReadableSize) {
  auto program = Started();
  ASSERT_TRUE(program);
  const std::string work = program->Process().WorkDir();

  // The memo: every word inside the margins, at the size of a font.
  size_t opened = program->LogMark();
  ASSERT_EQ(program->Command("alt+t", {"Notizblatt"}), "");
  ASSERT_TRUE(program->WaitForChild(opened, "Notizblatt"));
  ASSERT_TRUE(program->PressButton("Notizblatt", "Text")) << "no memo button";
  const std::string memoPdf = work + "/memo.pdf";
  ASSERT_TRUE(PrintIntoFile(*program, memoPdf)) << "the memo was not printed into a file";
  double width = 0, height = 0;
  std::vector<Box> words;
  ASSERT_TRUE(Words(memoPdf, width, height, words));
  ASSERT_FALSE(words.empty()) << "no text in the memo's print-out";
  for (const Box& w : words) {
    SCOPED_TRACE(w.word);
    EXPECT_GE(w.xMin, kMarginPt);
    EXPECT_GE(w.yMin, kMarginPt);
    EXPECT_LE(w.xMax, width - kMarginPt);
    EXPECT_LE(w.yMax, height - kMarginPt);
    EXPECT_GE(w.yMax - w.yMin, 7.0) << "text too small to read";
    EXPECT_LE(w.yMax - w.yMin, 30.0);
  }
  ASSERT_TRUE(program->Running()) << program->Errors();

  // The picture: at its size on the screen (96 pixels to the inch), under
  // its title, all of it inside the margins.
  ASSERT_TRUE(program->PressButton("Kundenkarte", "Bild bearbeiten")) << "no picture button";
  const std::string picturePdf = work + "/bild.pdf";
  ASSERT_TRUE(PrintIntoFile(*program, picturePdf)) << "the picture was not printed into a file";
  std::string images = Output("pdfimages -f 1 -l 1 -list '" + picturePdf + "' 2>/dev/null");
  std::smatch m;
  // page num type width height color comp bpc enc interp object ID x-ppi y-ppi
  ASSERT_TRUE(std::regex_search(
      images, m,
      std::regex(
          R"(\n\s*1\s+\d+\s+image\s+(\d+)\s+(\d+)\s+\S+\s+\d+\s+\d+\s+\S+\s+\S+\s+\d+\s+\d+\s+(\d+)\s+(\d+))")))
      << "no picture on the page:\n"
      << images;
  const int ppiX = std::stoi(m[3]), ppiY = std::stoi(m[4]);
  EXPECT_GE(ppiX, 70) << images;
  EXPECT_LE(ppiX, 130) << images;
  EXPECT_GE(ppiY, 70) << images;
  EXPECT_LE(ppiY, 130) << images;
  words.clear();
  ASSERT_TRUE(Words(picturePdf, width, height, words));
  ASSERT_FALSE(words.empty()) << "no title over the picture";
  std::optional<Box> inked = Inked(picturePdf, work);
  ASSERT_TRUE(inked) << "nothing drawn on the picture's page";
  EXPECT_GE(inked->xMin, kMarginPt);
  EXPECT_GE(inked->yMin, kMarginPt);
  EXPECT_LE(inked->xMax, width - kMarginPt);
  EXPECT_LE(inked->yMax, height - kMarginPt);
  // Below the title, a picture an inch wide or so.
  EXPECT_GT(inked->yMax - words.front().yMax, 36.0);
  ASSERT_TRUE(program->Running()) << program->Errors();

  program->Key("ctrl+F4");
  ASSERT_EQ(program->ActivateWindow("Kundenkarte"), "");
  EndCleanly(*program);
}

// "Drucker einrichten..." offers the printers with the paper, the
// orientation and the page margins, which are 10 mm to start with.
TEST_F(PrintingGuiTest, ThePrinterSetUpOffersThePrinter) {
  auto program = Started();
  ASSERT_TRUE(program);
  size_t mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+t", {"Drucker einrichten"}), "");
  std::optional<Shown> dialog = program->WaitForWindow(mark, "Drucker einrichten");
  ASSERT_TRUE(dialog) << "no printer set-up dialog";
  // The printer and the paper.
  EXPECT_TRUE(dialog->Find("QComboBox", "", 1)) << "no choice of printer and paper";
  EXPECT_TRUE(dialog->Find("QRadioButton", "Hochformat"));
  EXPECT_TRUE(dialog->Find("QRadioButton", "Querformat"));
  // The four margins.
  for (size_t i = 0; i < 4; i++) {
    const Control* margin = dialog->Find("QLineEdit", "", i);
    ASSERT_TRUE(margin) << "no margin " << i;
    EXPECT_EQ(margin->text.rfind("10", 0), 0u) << margin->text;
  }
  program->Key("Escape");
  EXPECT_TRUE(program->BackToFrame());
  EndCleanly(*program);
}

// The box shown while the customer list prints into a file names where the
// print goes: the format of a text or HTML file (which the printer does not
// write) under "Ausgabeziel", the file below it.
TEST_F(PrintingGuiTest, TheProgressBoxNamesTheFileFormatPrintedTo) {
  auto program = Started();
  ASSERT_TRUE(program);
  // The format as the print dialog offers it, which the box names too.
  struct Case {
    const char* format;
    const char* file;
  } cases[] = {{"Windows-Text", "liste.txt"}, {"WWW-Format", "liste.htm"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string file = program->Process().WorkDir() + "/" + c.file;
    ASSERT_EQ(program->ActivateWindow("Kunden"), "");
    size_t mark = program->LogMark();
    ASSERT_EQ(program->Command("alt+d", {"Kundenliste"}), "");
    std::optional<Shown> dialog = program->WaitForWindow(mark, "Drucken");
    ASSERT_TRUE(dialog) << "no print dialog";
    const Control* toFile = dialog->Find("QRadioButton", "Datei");
    const Control* format = dialog->Find("QRadioButton", c.format);
    const Control* name = dialog->Find("QLineEdit", "");
    const Control* ok = dialog->Find("QPushButton", "Ok");
    ASSERT_TRUE(toFile && format && name && ok);
    program->Click(*toFile);
    program->Click(*format);
    program->Click(*name);
    program->Key("ctrl+a");
    program->Type(file);
    mark = program->LogMark();
    program->Click(*ok);
    // The box's lines: the label "Ausgabeziel", then the destination and the
    // file.
    std::vector<std::string> lines;
    EXPECT_TRUE(WaitUntil([&] {
      for (const Shown& w : program->ShownSince(mark)) {
        lines.clear();
        for (const Control& control : w.controls)
          if (control.kind == "QLabel" && (!lines.empty() || control.text == "Ausgabeziel"))
            lines.push_back(control.text);
        if (lines.size() >= 3) return true;
      }
      return false;
    })) << "no box while printing";
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], c.format);
    EXPECT_NE(lines[2].find(file), std::string::npos) << lines[2];
    EXPECT_TRUE(program->BackToFrame());
  }
  EndCleanly(*program);
}

// The words of every page of a PDF file, each with its page (from 0).
std::vector<std::pair<int, Box>> PageWords(const std::string& pdf) {
  const std::string html = Output("pdftotext -bbox '" + pdf + "' - 2>/dev/null");
  std::vector<std::pair<int, Box>> words;
  const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  int page = -1;
  size_t from = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator();
       ++it) {
    const std::smatch& w = *it;
    for (size_t at = html.find("<page ", from);
         at != std::string::npos && at < size_t(w.position()); at = html.find("<page ", at + 1)) {
      page++;
      from = at + 1;
    }
    words.push_back(
        {page, {std::stod(w[1]), std::stod(w[2]), std::stod(w[3]), std::stod(w[4]), w[5]}});
  }
  return words;
}

// Every customer's contact of thirteen lines, printed in the customer list
// into a printer-data file: each line once per customer, and on every page
// every word above the page footer ("Beispieldatenbank" and the page
// number).
TEST_F(PrintingGuiTest, TheCustomerListPrintsEveryLineOfAContactAboveTheFooter) {
  const std::string letters = "ABCDEFGHIJKLM";
  std::string contact;
  for (char c : letters) contact += (contact.empty() ? "" : "\n") + std::string(1, c);
  int32_t customers = 0;
  auto program = Started(false, [&](GuiProgram& p) {
    int8_t relation = ZemRltnOpen(p.Path("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    int8_t cursor = ZemTableCreate(relation);
    for (int32_t r = ZemTableFirst(cursor); r >= 0; r = ZemTableMoveBy(cursor, 1)) {
      ASSERT_EQ(ZemTableEdit(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Ansprechpartner", contact.c_str()), 0);
      ASSERT_EQ(ZemTableEditConfirm(cursor), 0);
      customers++;
    }
    ZemTableDelete(cursor);
    ZemRltnClose(relation);
  });
  ASSERT_TRUE(program);
  ASSERT_GT(customers, 10);
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  const std::string pdf = program->Process().WorkDir() + "/liste.pdf";
  size_t mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+d", {"Kundenliste"}), "");
  std::optional<Shown> dialog = program->WaitForWindow(mark, "Drucken");
  ASSERT_TRUE(dialog) << "no print dialog";
  const Control* toFile = dialog->Find("QRadioButton", "Datei");
  const Control* data = dialog->Find("QRadioButton", "Druckerdaten");
  const Control* name = dialog->Find("QLineEdit", "");
  const Control* ok = dialog->Find("QPushButton", "Ok");
  ASSERT_TRUE(toFile && data && name && ok);
  program->Click(*toFile);
  program->Click(*data);
  program->Click(*name);
  program->Key("ctrl+a");
  program->Type(pdf);
  program->Click(*ok);
  ASSERT_TRUE(WaitForPdf(pdf)) << "the list was not printed into a file";

  std::vector<std::pair<int, Box>> words = PageWords(pdf);
  std::map<int, double> footerTop;
  for (const auto& [page, w] : words)
    if (w.word == "Beispieldatenbank") footerTop[page] = w.yMin;
  ASSERT_GE(footerTop.size(), 2u) << "the list takes more than a page";
  std::map<std::string, int> count;
  for (const auto& [page, w] : words) {
    // The footer: "Beispieldatenbank" and "Seite n" on its line.
    if (w.word == "Beispieldatenbank") continue;
    ASSERT_TRUE(footerTop.count(page)) << "no footer on page " << page + 1;
    const bool footerLine = std::abs(w.yMin - footerTop[page]) < 2;
    if (footerLine && (w.word == "Seite" || w.word == std::to_string(page + 1))) continue;
    EXPECT_LT(w.yMax, footerTop[page] + 0.5) << w.word << " on page " << page + 1;
    count[w.word]++;
  }
  for (char c : letters)
    EXPECT_EQ(count[std::string(1, c)], customers) << "line " << c << " of the contacts";
  EndCleanly(*program);
}

// The work files in the folder whose names begin with the text: those a
// print writes beside the files it replaces ("NAME.~...").
std::vector<std::string> WorkFiles(const std::string& folder, const std::string& name) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind(name, 0) == 0 && file.find(".~") != std::string::npos) found.push_back(file);
  }
  return found;
}

// The names and sizes of a folder's files, for a message.
std::string Listing(const std::string& folder) {
  std::string text;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    text += entry.path().filename().string() + " " +
            std::to_string(entry.is_regular_file() ? entry.file_size() : 0) + "\n";
  return text;
}

// A print of the customer list into files that are there already: the print
// dialog asks before it overwrites them, and the print, stopped with
// "Abbrechen" while it writes its pages, leaves them byte for byte as they
// were and no work file behind; a text file and the numbered files of an
// HTML print alike. Printed to its end, the print replaces the text file.
TEST_F(PrintingGuiTest, AStoppedPrintLeavesTheFileItWouldOverwriteAsItWas) {
  const int kCustomers = 20000;
  auto program = Started(false, [&](GuiProgram& p) {
    // Enough customers for pages that take a while to print.
    int8_t relation = ZemRltnOpen(p.Path("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    int8_t cursor = ZemTableCreate(relation);
    for (int i = 0; i < kCustomers; i++) {
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Firma", ("Kunde " + std::to_string(i)).c_str()), 0);
      ASSERT_EQ(ZemTableAppendConfirm(cursor), 0);
    }
    ZemTableDelete(cursor);
    ZemRltnClose(relation);
  });
  ASSERT_TRUE(program);
  const std::string folder = program->Process().WorkDir();
  struct Case {
    const char* format;
    const char* name;                // as typed in the print dialog
    std::vector<const char*> files;  // the files there before
    size_t started;                  // work files that show the print under way
  } cases[] = {{"Windows-Text", "liste.txt", {"liste.txt"}, 1},
               {"WWW-Format", "liste.htm", {"liste1.htm", "liste2.htm"}, 3}};
  auto print = [&](const Case& c) {
    ASSERT_EQ(program->ActivateWindow("Kunden"), "");
    size_t mark = program->LogMark();
    ASSERT_EQ(program->Command("alt+d", {"Kundenliste"}), "");
    std::optional<Shown> dialog = program->WaitForWindow(mark, "Drucken");
    ASSERT_TRUE(dialog) << "no print dialog";
    const Control* toFile = dialog->Find("QRadioButton", "Datei");
    const Control* format = dialog->Find("QRadioButton", c.format);
    const Control* name = dialog->Find("QLineEdit", "");
    const Control* ok = dialog->Find("QPushButton", "Ok");
    ASSERT_TRUE(toFile && format && name && ok);
    program->Click(*toFile);
    program->Click(*format);
    program->Click(*name);
    program->Key("ctrl+a");
    program->Type(folder + "/" + c.name);
    program->Click(*ok);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::map<std::string, std::string> before;
    for (const char* file : c.files) {
      before[file] = std::string("alt: ") + file + std::string(5000, '\xE4') + "\r\n";
      std::ofstream(folder + "/" + file, std::ios::binary) << before[file];
    }
    const size_t boxes = program->Process().BoxesLog().size();
    const size_t mark = program->LogMark();
    print(c);
    // The question (answered OK) before anything is printed.
    EXPECT_TRUE(WaitUntil([&] {
      return program->Process().BoxesLog().find(
                 "Drucken in Datei|Datei existiert schon, \xC3\xBC"
                 "berschreiben?",
                 boxes) != std::string::npos;
    })) << program->Process().BoxesLog().substr(boxes);
    // The progress box, stopped once pages are being written.
    std::optional<Control> stop;
    ASSERT_TRUE(WaitUntil([&] {
      for (const Shown& w : program->ShownSince(mark))
        if (w.Find("QLabel", "Ausgabeziel") && w.Find("QPushButton", "Abbrechen"))
          stop = *w.Find("QPushButton", "Abbrechen");
      return stop.has_value();
    })) << "no progress box";
    ASSERT_TRUE(WaitUntil([&] {
      std::vector<std::string> work = WorkFiles(folder, "liste");
      if (work.size() < c.started) return false;
      std::error_code error;
      return std::filesystem::file_size(folder + "/" + work.back(), error) > 0 && !error;
    })) << "the print wrote no work file beside the file: "
        << Listing(folder);
    x_.Tool("xdotool mousemove --sync " + std::to_string(stop->place.CentreX()) + " " +
            std::to_string(stop->place.CentreY()) + " click 1");
    EXPECT_TRUE(WaitUntil([&] { return WorkFiles(folder, "liste").empty(); }, 30000))
        << "the work files stayed";
    EXPECT_TRUE(program->BackToFrame());
    for (const auto& [file, text] : before)
      EXPECT_EQ(ReadFile(folder + "/" + file), text) << file << " changed";
    // None of the new pages is there.
    EXPECT_FALSE(std::filesystem::exists(folder + "/liste3.htm"));
  }
  // Printed to its end, the list takes the text file's place.
  print(cases[0]);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return ReadFile(folder + "/liste.txt").find("Kunde " + std::to_string(kCustomers - 1)) !=
                   std::string::npos &&
               WorkFiles(folder, "liste").empty();
      },
      120000))
      << "the print did not replace the file";
  EXPECT_TRUE(program->BackToFrame());
  EndCleanly(*program);
}

}  // namespace
}  // namespace zem::gui
