// cvnrun beside another station on the sample's folder: the program as
// station 1 (its network settings point at the sample's folder), a separate
// zem_station process as station 2 that changes the customers while the
// user works on them. The program's network clock is slowed down so that
// the program learns of the change only when the user's command takes the
// table's lock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gui_session.h"
#include "helpers/station_fixture.h"
#include "kundenliste.h"
#include "platform/codepage.h"
#include "platform/profile.h"
#include "runtime/forms/textelem.h"
#include "runtime/krlib/krstream.h"

namespace zem::gui {
namespace {

constexpr const char* kRecordGone = "Datensatz nicht gefunden";

class OtherStationGuiTest : public GuiSession {
 protected:
  // The program on the sample as station 1, its clock ticking once in
  // hours, the customers' form active on customer 2; firms_ holds the
  // customers ("Nr|Firma") as they were stored before. Station 2 has
  // KUNDEN.DAT open as relation 1.
  std::unique_ptr<GuiProgram> StartOnSecondCustomer(
      const std::function<void(GuiProgram&)>& before = nullptr) {
    auto program = Started(false, [&](GuiProgram& p) {
      if (before) before(p);
      firms_ = Records(p, "KUNDEN.DAT", {"Nr", "Firma"});
      const std::string file = p.Process().SettingsFile();
      for (auto [key, value] : {std::pair{"NetzVerz", p.Process().WorkDir()},
                                {"StatNr", std::string("1")},
                                {"StatName", std::string("hier")},
                                {"Takt", std::string("30000")}})
        EXPECT_TRUE(zem::platform::WritePrivateProfileString("Netzwerk", key, value, file));
    });
    if (!program) return nullptr;
    EXPECT_GE(firms_.size(), 4u);
    // Record n holds the customer of number n.
    EXPECT_EQ(firms_.size() > 1 ? firms_[1].substr(0, 2) : "", "2|");
    other_ = std::make_unique<testing::StationProcess>();
    testing::Share(*other_, 2, "dort", program->Process().WorkDir());
    EXPECT_EQ(other_->Ask("relopen " + program->Process().WorkDir() + " KUNDEN.DAT"), "1 0");
    EXPECT_EQ(program->ActivateWindow("Kunden"), "");
    program->Key("ctrl+Home");
    program->Key("ctrl+Next");
    EXPECT_EQ(program->Value(kTopic, "Nr"), std::optional<std::string>("2"));
    return program;
  }

  // The other station deletes customer 2: the last record takes its number.
  void OtherStationDeletesCustomerTwo() {
    EXPECT_EQ(testing::FirstWord(other_->Ask("erase 1 2")), "0");
  }

  // The customers stored after the program ended and the station closed
  // the table: those it started with without customer 2, in record order.
  std::vector<std::string> Stored(const GuiProgram& program) {
    EXPECT_EQ(other_->Ask("check 1"), "0 ");
    other_->Ask("relclose 1");
    other_.reset();
    return Records(program, "KUNDEN.DAT", {"Nr", "Firma"});
  }
  std::vector<std::string> WithoutCustomerTwo() const {
    std::vector<std::string> rows = firms_;
    rows[1] = rows.back();
    rows.pop_back();
    return rows;
  }

  static constexpr const char* kTopic = "Kunden.Kundenkarte";
  std::vector<std::string> firms_;
  std::unique_ptr<testing::StationProcess> other_;
};

// The user shows customer 2 and deletes it (the question answered OK) after
// another station deleted it: the program says the record was not found,
// deletes nothing else, and the window shows the record the table moved on
// to (its number and the count that is left), which the user may then
// delete knowingly.
TEST_F(OtherStationGuiTest, DeletingACustomerDeletedElsewhereDeletesNoOther) {
  auto program = StartOnSecondCustomer();
  ASSERT_TRUE(program);
  const size_t count = firms_.size();
  OtherStationDeletesCustomerTwo();

  size_t mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+b", {"Datensatz löschen"}), "");
  EXPECT_TRUE(program->BackToFrame());
  const std::string boxes = program->Process().BoxesLog();
  EXPECT_NE(boxes.find(kRecordGone), std::string::npos) << boxes;
  // The window shows where the table stands now: customer 3, one record
  // fewer.
  EXPECT_TRUE(program->WaitForPane(mark, 2, "3:" + std::to_string(count - 1)))
      << "the window still shows the deleted customer";
  EXPECT_EQ(program->Value(kTopic, "Nr"), std::optional<std::string>("3"));

  EndCleanly(*program);
  EXPECT_EQ(Stored(*program), WithoutCustomerTwo());
}

// The customer report printed into a Windows text file while the other
// station holds the orders' write lock and then asks for the customers'
// one: the report's read holds the customers and waits for the orders, the
// other station waits for the customers, and one of the two gives way (the
// one whose wait drew the higher token). The other station asks again
// until it is the program that gives way: the program then says so
// ("Locking-Fehler") and leaves no text file; printed once the other
// station let go, the report is there.
TEST_F(OtherStationGuiTest, AReportWhoseReadGivesWayShowsTheErrorAndLeavesNoFile) {
  // The report's records show the article of the customer's order: each
  // record read reads the linked orders under their read lock.
  auto program = StartOnSecondCustomer([](GuiProgram& p) {
    std::unique_ptr<cvn::TkrReport> report = zem::sample::MakeCustomerReport();
    for (int32_t i = 0; i < report->Form->Count; i++) {
      cvn::TMaskPage* section = report->Form->PageAt(i);
      if (section->PageType == cvn::ptStandard)
        section->InsertElementAt(
            -1, new cvn::TExpressionElement(section, 1260, 0, 1400, 42, "AUFTRAG.Artikel"));
    }
    cvn::TkrFileStream out(p.Path("KUNDEN.RPT").c_str(), cvn::TkrFileStream::kCreate);
    ASSERT_EQ(report->Store(out), 0);
  });
  ASSERT_TRUE(program);
  const std::string work = program->Process().WorkDir();
  ASSERT_EQ(other_->Ask("relopen " + work + " AUFTRAG.DAT"), "2 0");
  ASSERT_EQ(testing::FirstWord(other_->Ask("lockwrite 2")), "1");

  const std::string file = work + "/liste.txt";
  auto printIntoText = [&] {
    size_t mark = program->LogMark();
    if (program->Command("alt+d", {"Kundenliste"}) != "") return false;
    std::optional<Shown> dialog = program->WaitForWindow(mark, "Drucken");
    if (!dialog) return false;
    const Control* toFile = dialog->Find("QRadioButton", "Datei");
    const Control* text = dialog->Find("QRadioButton", "Windows-Text");
    const Control* name = dialog->Find("QLineEdit", "");
    const Control* ok = dialog->Find("QPushButton", "Ok");
    if (!toFile || !text || !name || !ok) return false;
    program->Click(*toFile);
    program->Click(*text);
    program->Click(*name);
    program->Key("ctrl+a");
    program->Type(file);
    program->Click(*ok);
    return true;
  };
  ASSERT_TRUE(printIntoText()) << "the report's print dialog did not take a text file";
  // The program's read waits for the orders (the header counts its wait).
  auto waiting = [&] {
    std::istringstream header(other_->Ask("header 2"));
    int state = 0, stations = 0, waits = 0;
    header >> state >> stations >> waits;
    return waits;
  };
  auto deadline = Clock::now() + std::chrono::milliseconds(Patience(60000));
  while (waiting() == 0 && Clock::now() < deadline) Sleep(100);
  ASSERT_GT(waiting(), 0) << "the report's read does not wait for the orders";

  // Each request whose wait gives way answers "0"; the one the program's
  // giving way lets in answers "1".
  int asked = 0;
  std::string answer;
  do {
    answer = testing::FirstWord(other_->Ask("lockwrite 1"));
    ++asked;
  } while (answer == "0" && asked < 100000);
  ASSERT_EQ(answer, "1") << "the program never gave way in " << asked << " crossings";
  other_->Ask("unlockwrite 1");
  other_->Ask("unlockwrite 2");

  EXPECT_TRUE(program->BackToFrame());
  const std::string boxes = program->Process().BoxesLog();
  EXPECT_NE(boxes.find("Locking-Fehler"), std::string::npos) << boxes;
  EXPECT_FALSE(std::filesystem::exists(file)) << "a report that could not be read stayed behind";

  // With the locks free the same print writes the report.
  ASSERT_TRUE(printIntoText());
  deadline = Clock::now() + std::chrono::milliseconds(Patience(60000));
  while (ReadFile(file).find("Gesamtumsatz") == std::string::npos && Clock::now() < deadline)
    Sleep(200);
  EXPECT_NE(ReadFile(file).find("Gesamtumsatz"), std::string::npos) << "no report afterwards";
  EXPECT_TRUE(program->BackToFrame());
  EndCleanly(*program);
  EXPECT_EQ(Stored(*program), firms_);
}

}  // namespace
}  // namespace zem::gui
