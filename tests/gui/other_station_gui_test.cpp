// cvnrun beside another station on the sample's folder: the program as
// station 1 (its network settings point at the sample's folder), a separate
// zem_station process as station 2 that changes the customers while the
// user works on them. The program's network clock is slowed down so that
// the program learns of the change only when the user's command takes the
// table's lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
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
  // hours (or every clock seconds), the customers' form active on customer 2; firms_ holds the
  // customers ("Nr|Firma") as they were stored before. Station 2 has
  // KUNDEN.DAT open as relation 1.
  std::unique_ptr<GuiProgram> StartOnSecondCustomer(const std::string& clock = "30000") {
    auto program = Started(false, [&](GuiProgram& p) {
      firms_ = Records(p, "KUNDEN.DAT", {"Nr", "Firma"});
      const std::string file = p.Process().SettingsFile();
      for (auto [key, value] : {std::pair{"NetzVerz", p.Process().WorkDir()},
                                {"StatNr", std::string("1")},
                                {"StatName", std::string("hier")},
                                {"Takt", clock}})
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

  // "Drucken > Kundenliste" into a Windows text file, the print dialog's Ok
  // pressed.
  static void PrintListInto(GuiProgram& program, const std::string& file) {
    ASSERT_EQ(program.ActivateWindow("Kunden"), "");
    size_t mark = program.LogMark();
    ASSERT_EQ(program.Command("alt+d", {"Kundenliste"}), "");
    std::optional<Shown> dialog = program.WaitForWindow(mark, "Drucken");
    ASSERT_TRUE(dialog) << "no print dialog";
    const Control* toFile = dialog->Find("QRadioButton", "Datei");
    const Control* format = dialog->Find("QRadioButton", "Windows-Text");
    const Control* name = dialog->Find("QLineEdit", "");
    const Control* ok = dialog->Find("QPushButton", "Ok");
    ASSERT_TRUE(toFile && format && name && ok);
    program.Click(*toFile);
    program.Click(*format);
    program.Click(*name);
    program.Key("ctrl+a");
    program.Type(file);
    program.Click(*ok);
  }

  // The lock message shown after the mark (waits for it): its window with
  // its text and its button.
  static std::optional<Shown> WaitForLockMessage(GuiProgram& program, size_t mark) {
    std::optional<Shown> found;
    WaitUntil(
        [&] {
          for (const Shown& w : program.ShownSince(mark))
            for (const Control& c : w.controls)
              if (c.kind == "QLabel" && c.text.find("ist momentan gesperrt") != std::string::npos)
                found = w;
          return found.has_value();
        },
        20000);
    return found;
  }

  // The number of colours of an X window's picture as the server holds it
  // (xwd): 1 for a window that was not painted, 0 when none was taken.
  size_t Colours(const std::string& window) {
    const std::string file = "/tmp/zem-gui-shot-" + std::to_string(getpid()) + ".xwd";
    x_.Tool("xwd -silent -id " + window + " -out " + file);
    const std::string bytes = ReadFile(file);
    std::remove(file.c_str());
    auto word = [&](size_t i) -> uint32_t {
      if (bytes.size() < 4 * i + 4) return 0;
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * i;
      return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    const uint32_t header = word(0), width = word(4), height = word(5), bits = word(11),
                   line = word(12), colours = word(19);
    const size_t start = size_t(header) + size_t(colours) * 12;
    if (bits < 8 || width == 0 || bytes.size() < start + size_t(line) * height) return 0;
    std::set<std::string> seen;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        seen.insert(bytes.substr(start + size_t(y) * line + size_t(x) * (bits / 8), bits / 8));
    return seen.size();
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

// The user marks customers 3 to 6 and deletes the marked records while
// another station edits customer 5: the delete stops there, and its box
// says how many were deleted and which record was left to whom; the
// records before it are deleted, that one and the one after it stay.
TEST_F(OtherStationGuiTest, AMarkedDeleteStoppedByAnotherStationsEditSaysWhatItDid) {
  auto program = StartOnSecondCustomer();
  ASSERT_TRUE(program);
  ASSERT_EQ(other_->Ask("current 1 5"), "ok");
  ASSERT_EQ(other_->Ask("lockrecord 1"), "0");
  program->Key("ctrl+Next F8 ctrl+Next F8 ctrl+Next F8 ctrl+Next F8");
  ASSERT_EQ(program->Value(kTopic, "Nr"), std::optional<std::string>("6"));

  size_t mark = program->LogMark();
  const size_t boxes = program->Process().BoxesLog().size();
  ASSERT_EQ(program->Command("alt+b", {"Markierte Datensätze löschen"}), "");
  std::optional<Shown> question = program->WaitForWindow(mark, "Markierte Datens");
  ASSERT_TRUE(question) << "no question";
  const Control* ok = question->Find("QPushButton", "Ok");
  ASSERT_TRUE(ok);
  program->Click(*ok);
  const std::string box = BoxAfter(*program, boxes);
  EXPECT_EQ(box,
            "Markierte Datens\xC3\xA4tze l\xC3\xB6schen|2 von 4 Datens\xC3\xA4tzen "
            "gel\xC3\xB6scht; Datensatz 5 wird von dort bearbeitet\n");
  EXPECT_TRUE(program->BackToFrame());
  ASSERT_EQ(other_->Ask("unlockrecord 1"), "ok");

  EndCleanly(*program);
  // Customers 3 and 4 deleted (the last records took their places), 5 and 6
  // kept.
  std::vector<std::string> stored = Stored(*program);
  std::vector<std::string> expected = firms_;
  expected[2] = firms_[firms_.size() - 1];
  expected[3] = firms_[firms_.size() - 2];
  expected.resize(firms_.size() - 2);
  EXPECT_EQ(stored, expected);
}

// With the network clock ticking every second: another station deletes the
// customer the form shows; the form moves on to the record the table moved
// on to and says why in its status bar.
TEST_F(OtherStationGuiTest, AFormWhoseRecordAnotherStationDeletesSaysSoWhenItMovesOn) {
  auto program = StartOnSecondCustomer("1");
  ASSERT_TRUE(program);
  size_t mark = program->LogMark();
  OtherStationDeletesCustomerTwo();
  EXPECT_TRUE(program->WaitForStatus(
      mark, "Der Datensatz wurde von einem anderen Anwender gel\xC3\xB6scht", 15000))
      << "the form moved on without a word";
  EXPECT_EQ(program->Value(kTopic, "Nr"), std::optional<std::string>("3"));
  EndCleanly(*program);
  EXPECT_EQ(Stored(*program), WithoutCustomerTwo());
}

// A print while another station holds the customers' write lock (its delete
// of marked records, say): within seconds the lock message names the table
// and the other station's user, and its window is painted; once the other
// station lets go the message goes and the list is printed.
TEST_F(OtherStationGuiTest, APrintWaitingForAnotherStationsLockShowsTheLockMessage) {
  auto program = StartOnSecondCustomer();
  ASSERT_TRUE(program);
  const std::string folder = program->Process().WorkDir();
  const std::string pid = std::to_string(program->Process().Pid());
  ASSERT_EQ(testing::FirstWord(other_->Ask("lockwrite 1")), "1");
  // The other station stays alive meanwhile, as a working one does.
  ASSERT_EQ(other_->Ask("extend"), "ok");
  size_t mark = program->LogMark();
  PrintListInto(*program, folder + "/liste.txt");
  std::optional<Shown> message = WaitForLockMessage(*program, mark);
  ASSERT_TRUE(message) << "no lock message";
  std::string text;
  for (const Control& c : message->controls)
    if (c.kind == "QLabel") text += c.text;
  EXPECT_NE(text.find("KUNDEN.DAT ist momentan gesperrt."), std::string::npos) << text;
  EXPECT_NE(text.find("Sperre durch dort"), std::string::npos) << text;
  EXPECT_TRUE(message->Find("QPushButton", "Abbrechen"));
  std::string window;
  ASSERT_TRUE(WaitUntil([&] {
    window = x_.Tool("xdotool search --all --onlyvisible --pid " + pid + " --name '^Netzwerk$'");
    window = window.substr(0, window.find('\n'));
    return !window.empty();
  }));
  EXPECT_GT(Colours(window), 2u) << "the lock message's window is not painted";
  ASSERT_EQ(other_->Ask("unlockwrite 1"), "ok");
  EXPECT_TRUE(WaitUntil(
      [&] {
        return ReadFile(folder + "/liste.txt").find("Firma") != std::string::npos ||
               ReadFile(folder + "/liste.txt").size() > 100;
      },
      30000))
      << "the list was not printed";
  EXPECT_TRUE(WaitUntil([&] {
    return x_.Tool("xdotool search --all --onlyvisible --pid " + pid + " --name '^Netzwerk$'")
        .empty();
  })) << "the lock message stayed";
  EXPECT_TRUE(program->BackToFrame());

  // Again, stopped with "Abbrechen": the print ends without a file, and its
  // box says why.
  ASSERT_EQ(testing::FirstWord(other_->Ask("lockwrite 1")), "1");
  ASSERT_EQ(other_->Ask("extend"), "ok");
  const size_t boxes = program->Process().BoxesLog().size();
  mark = program->LogMark();
  PrintListInto(*program, folder + "/zwei.txt");
  message = WaitForLockMessage(*program, mark);
  ASSERT_TRUE(message) << "no lock message";
  const Control* stop = message->Find("QPushButton", "Abbrechen");
  ASSERT_TRUE(stop);
  ASSERT_TRUE(WaitUntil([&] {
    window = x_.Tool("xdotool search --all --onlyvisible --pid " + pid + " --name '^Netzwerk$'");
    window = window.substr(0, window.find('\n'));
    return !window.empty();
  }));
  x_.Tool("xdotool windowraise " + window);
  x_.Tool("xdotool mousemove --window " + window + " --sync " +
          std::to_string(stop->place.CentreX() - message->place.x) + " " +
          std::to_string(stop->place.CentreY() - message->place.y) + " click 1");
  const std::string box = BoxAfter(*program, boxes);
  EXPECT_NE(box.find("KUNDEN.DAT"), std::string::npos) << box;
  EXPECT_TRUE(program->BackToFrame());
  EXPECT_FALSE(std::filesystem::exists(folder + "/zwei.txt"));
  ASSERT_EQ(other_->Ask("unlockwrite 1"), "ok");

  EndCleanly(*program);
  EXPECT_EQ(Stored(*program), firms_);
}

}  // namespace
}  // namespace zem::gui
