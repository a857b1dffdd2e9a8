// cvnrun beside another station on the sample's folder: the program as
// station 1 (its network settings point at the sample's folder), a separate
// zem_station process as station 2 that changes the customers while the
// user works on them. The program's network clock is slowed down so that
// the program learns of the change only when the user's command takes the
// table's lock.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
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

}  // namespace
}  // namespace zem::gui
