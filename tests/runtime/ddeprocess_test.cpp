// The program's DDE service "CVN" seen from another process: cvnrun runs
// offscreen on the generated sample, and this process talks to its open data
// windows as any other program of the user would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>

#include "helpers/cvnrun_process.h"
#include "platform/dde.h"

namespace cvn {
namespace {

namespace dde = zem::dde;
using zem::testing::CvnrunProcess;
using zem::testing::ScopedEnv;

constexpr const char* kCustomers = "Kunden.Kundenkarte";
constexpr const char* kOrders = "Auftr\xE4ge.Auftragsliste";

std::string Text(const std::optional<std::string>& data) {
  if (!data) return "<none>";
  return data->substr(0, data->find('\0'));
}

// A text with its terminator, as executes carry it.
std::string Command(const std::string& text) {
  return text + '\0';
}

// The advise data that arrives until the line is quiet: item -> last text.
std::map<std::string, std::string> Drain(dde::Client& client, int quietMs = 1000) {
  std::map<std::string, std::string> last;
  while (std::optional<dde::AdviseData> data = client.NextAdvise(quietMs))
    last[data->item] = Text(data->data);
  return last;
}

class DdeProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.Start()) << program.Error();
    runtime.emplace("XDG_RUNTIME_DIR", program.RuntimeDir());
    ASSERT_TRUE(program.WaitForTopic(kCustomers)) << "the sample's start windows did not open";
  }
  void TearDown() override {
    runtime.reset();
    if (program.Running()) {
      EXPECT_EQ(program.Stop(), 0) << program.BoxesLog();
    }
  }

  CvnrunProcess program{ZEM_CVNRUN_PATH, ZEM_EXAMPLES_DIR};
  std::optional<ScopedEnv> runtime;
};

TEST_F(DdeProcessTest, ClientsRequestAndExecuteInTheOpenDataWindows) {
  struct stat info {};
  ASSERT_EQ(stat((program.RuntimeDir() + "/zemdde").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  dde::Client nowhere;
  EXPECT_FALSE(nowhere.Connect("CVN", "Kunden.Fehlt"));
  EXPECT_EQ(nowhere.LastError(), dde::ClientError::Refused);

  dde::Client customers, orders;
  ASSERT_TRUE(customers.Connect("CVN", "KUNDEN.KUNDENKARTE"));
  ASSERT_TRUE(orders.Connect("CVN", kOrders));
  EXPECT_EQ(Text(customers.Request("Firma")), "B\xE4" "ckerei Gro\xDF");
  EXPECT_EQ(Text(customers.Request("Ort + \", \" + PLZ")), "Freiburg, 79098");
  EXPECT_EQ(customers.Request("Fehlt"), std::nullopt);

  // Macro text moves the window; another window's record stays.
  std::string ordersBefore = Text(orders.Request("Artikel"));
  EXPECT_TRUE(customers.Execute(Command("[NextRecord]")));
  EXPECT_EQ(Text(customers.Request("Firma")), "Schreinerei K\xF6hler");
  EXPECT_TRUE(customers.Execute(Command("[ShowRec(1)][NextRecord][NextRecord]")));
  EXPECT_EQ(Text(customers.Request("Nr")), "3");
  EXPECT_EQ(Text(orders.Request("Artikel")), ordersBefore);

  // A text of 256 bytes or more is not executed.
  EXPECT_FALSE(customers.Execute(Command("[ShowRec(1)]" + std::string(287, ' '))));
  EXPECT_EQ(customers.LastError(), dde::ClientError::Refused);
  EXPECT_EQ(Text(customers.Request("Nr")), "3");
  EXPECT_FALSE(customers.Poke("Firma", dde::kFormatText, Command("Otto")));
  EXPECT_EQ(Text(customers.Request("Nr")), "3");
}

}  // namespace
}  // namespace cvn
