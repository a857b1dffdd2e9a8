// cvnrun beside another station on the sample's folder: the program as
// station 1 (its network settings point at the sample's folder), a separate
// zem_station process as station 2 that changes the customers while the
// user works on them. The program's network clock is slowed down so that
// the program learns of the change only when the user's command takes the
// table's lock.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gui_session.h"
#include "helpers/station_fixture.h"
#include "platform/codepage.h"
#include "platform/profile.h"

namespace zem::gui {
namespace {

constexpr const char* kRecordGone = "Datensatz nicht gefunden";

class OtherStationGuiTest : public GuiSession {
 protected:
  // The program on the sample as station 1, its clock ticking once in
  // hours, the customers' form active on customer 2; firms_ holds the
  // customers ("Nr|Firma") as they were stored before. Station 2 has
  // KUNDEN.DAT open as relation 1.
  std::unique_ptr<GuiProgram> StartOnSecondCustomer() {
    auto program = Started(false, [&](GuiProgram& p) {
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

  // Whether the entry of the bar's menu (opened with its keys and closed
  // again) carries its check mark; nullopt when the menu did not show it.
  static std::optional<bool> Ticked(GuiProgram& program, const std::string& menuKeys,
                                    const std::string& text) {
    size_t mark = program.LogMark();
    std::optional<Popup> popup = program.OpenMenu(menuKeys);
    program.CloseMenu();
    if (!popup) return std::nullopt;
    std::istringstream log(ReadFile(program.UiLogFile()).substr(mark));
    for (std::string line; std::getline(log, line);) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
      if (f.size() >= 9 && f[0] == "item" && f[7].rfind(text, 0) == 0) return f[8] == "1";
    }
    return std::nullopt;
  }

  static bool Editing(GuiProgram& program) {
    const std::string title = program.ActiveTitle();
    return title.find(" [Bearbeiten]") != std::string::npos;
  }

  // Waits for a box after the length of the boxes' log; its text.
  static std::string BoxAfter(GuiProgram& program, size_t from) {
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience(10000));
    std::string boxes = program.Process().BoxesLog();
    while (boxes.size() <= from && Clock::now() < deadline) {
      Sleep(100);
      boxes = program.Process().BoxesLog();
    }
    return boxes.size() > from ? boxes.substr(from) : "";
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

// Editing while another station edits customer 3. With edit mode on the
// user moves onto it: the program says why it cannot be edited, and the
// window is in show mode and shows it (no tick at "Datensätze ändern", no
// " [Bearbeiten]" in the title); what the user types then is refused with
// the reason in the status bar and stored nowhere. Switching editing on for
// it is refused the same way. Once the other station lets go, "Datensätze
// ändern" edits it.
TEST_F(OtherStationGuiTest, AnEditRefusedLeavesShowModeShownAndTypingSaysWhy) {
  const std::string kEditRecords = "Datens\xC3\xA4tze \xC3\xA4ndern";
  auto program = StartOnSecondCustomer();
  ASSERT_TRUE(program);
  ASSERT_EQ(other_->Ask("current 1 3"), "ok");
  ASSERT_EQ(other_->Ask("lockrecord 1"), "0");

  ASSERT_EQ(program->Command("alt+b", {kEditRecords}), "");
  EXPECT_TRUE(Editing(*program)) << program->ActiveTitle();
  EXPECT_EQ(Ticked(*program, "alt+b", kEditRecords), std::optional<bool>(true));

  size_t boxes = program->Process().BoxesLog().size();
  program->Key("ctrl+Next");
  std::string box = BoxAfter(*program, boxes);
  EXPECT_NE(box.find("Datensatz wird bereits editiert"), std::string::npos) << box;
  EXPECT_EQ(program->Value(kTopic, "Nr"), std::optional<std::string>("3"));
  EXPECT_FALSE(Editing(*program)) << program->ActiveTitle();
  EXPECT_EQ(Ticked(*program, "alt+b", kEditRecords), std::optional<bool>(false));

  // Typed where the keys are after the box, then into a field clicked.
  size_t mark = program->LogMark();
  program->Type("99999");
  EXPECT_TRUE(program->WaitForStatus(mark, "Der Datensatz wird nicht editiert"))
      << "typing into the shown record vanished without a word";
  std::optional<Place> phone = program->FieldPlace("Telefon");
  ASSERT_TRUE(phone);
  program->Click(phone->CentreX(), phone->CentreY());
  mark = program->LogMark();
  program->Type("99999");
  EXPECT_TRUE(program->WaitForStatus(mark, "Der Datensatz wird nicht editiert"))
      << "typing into the field vanished without a word";

  boxes = program->Process().BoxesLog().size();
  ASSERT_EQ(program->Command("alt+b", {kEditRecords}), "");
  box = BoxAfter(*program, boxes);
  EXPECT_NE(box.find("Datensatz wird bereits editiert"), std::string::npos) << box;
  EXPECT_FALSE(Editing(*program)) << program->ActiveTitle();
  EXPECT_EQ(Ticked(*program, "alt+b", kEditRecords), std::optional<bool>(false));

  ASSERT_EQ(other_->Ask("unlockrecord 1"), "ok");
  ASSERT_EQ(program->Command("alt+b", {kEditRecords}), "");
  EXPECT_TRUE(Editing(*program)) << program->ActiveTitle();
  EXPECT_EQ(Ticked(*program, "alt+b", kEditRecords), std::optional<bool>(true));

  EndCleanly(*program);
  EXPECT_EQ(Stored(*program), firms_);
  EXPECT_EQ(FieldOf(*program, "KUNDEN.DAT", 3, "Telefon").find("99999"), std::string::npos);
}

}  // namespace
}  // namespace zem::gui
