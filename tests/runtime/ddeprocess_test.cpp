// The program's DDE service "CVN" seen from another process: cvnrun runs
// offscreen on the generated sample, and this process talks to its open data
// windows as any other program of the user would.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helpers/cvnrun_process.h"
#include "platform/dde.h"
#include "platform/profile.h"
#include "uitest.h"
#include "zemcore.h"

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

// A run of the shell's client: its exit code (-1 when it had to be killed)
// and what it printed.
struct ToolRun {
  int code = -1;
  std::string out;
};

// Starts cvndde with these arguments and collects what it prints.
class Tool {
 public:
  explicit Tool(const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> args{ZEM_CVNDDE_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, ZEM_CVNDDE_PATH, &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    out_ = pipeFds[0];
  }
  ~Tool() {
    Finish(0);
    if (out_ >= 0) close(out_);
  }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  // Reads what it prints for up to ms (less once its output ends); what it
  // printed so far.
  const std::string& Read(int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buffer[512];
    while (out_ >= 0 && !ended_) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                         deadline - std::chrono::steady_clock::now())
                         .count());
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) break;
      ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) {
        ended_ = true;
        break;
      }
      out.append(buffer, size_t(n));
    }
    return out;
  }
  // Waits up to timeoutMs for its end (then it is killed).
  ToolRun Finish(int timeoutMs = 30000) {
    Read(timeoutMs);
    if (pid_ > 0) {
      int status = 0;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      pid_t done = 0;
      while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
             std::chrono::steady_clock::now() < deadline)
        usleep(10000);
      if (done != pid_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        code_ = -1;
      } else {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      pid_ = -1;
    }
    return {code_, out};
  }

  std::string out;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool ended_ = false;
  int code_ = -1;
};

ToolRun RunTool(const std::vector<std::string>& arguments) {
  return Tool(arguments).Finish();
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
  EXPECT_EQ(Text(customers.Request("Firma")),
            "B\xE4"
            "ckerei Gro\xDF");
  EXPECT_EQ(Text(customers.Request("Ort + \", \" + PLZ")), "Freiburg, 79098");
  EXPECT_EQ(customers.Request("Fehlt"), std::nullopt);

  // Macro text moves the window; another window's record stays.
  std::string ordersBefore = Text(orders.Request("Artikel"));
  EXPECT_TRUE(customers.Execute(Command("[NextRecord]")));
  EXPECT_EQ(Text(customers.Request("Firma")), "Schreinerei K\xF6hler");
  EXPECT_TRUE(customers.Execute(Command("[ShowRec(1)][NextRecord][NextRecord]")));
  EXPECT_EQ(Text(customers.Request("Nr")), "3");
  EXPECT_EQ(Text(orders.Request("Artikel")), ordersBefore);
  // A window addressed by its handle, from another window's text.
  EXPECT_TRUE(orders.Execute(Command("[FindDataWnd('Kunden.Kundenkarte', '').PrevRecord]")));
  EXPECT_EQ(Text(customers.Request("Nr")), "2");
  EXPECT_EQ(Text(orders.Request("Artikel")), ordersBefore);

  // A text of 256 bytes or more (its terminator counted) is not executed.
  struct Size {
    const char* text;
    size_t bytes;
    bool done;
    const char* record;
  } sizes[] = {{"[ShowRec(1)]", 256, false, "2"},
               {"[ShowRec(1)]", 300, false, "2"},
               {"[ShowRec(3)]", 255, true, "3"}};
  for (const Size& c : sizes) {
    std::string text = c.text;
    text.resize(c.bytes - 1, ' ');
    EXPECT_EQ(customers.Execute(Command(text)), c.done) << c.bytes;
    if (!c.done) {
      EXPECT_EQ(customers.LastError(), dde::ClientError::Refused);
    }
    EXPECT_EQ(Text(customers.Request("Nr")), c.record) << c.bytes;
  }
  EXPECT_FALSE(customers.Poke("Firma", dde::kFormatText, Command("Otto")));
  EXPECT_EQ(Text(customers.Request("Firma")), "Autohaus Wei\xDF");
  // A macro that fails is answered at once: no error box waits on the
  // serving side, which goes on serving.
  std::string refusal;
  EXPECT_FALSE(customers.Execute(Command("[ShowRec(]"), 5000, &refusal));
  EXPECT_EQ(customers.LastError(), dde::ClientError::Refused);
  EXPECT_EQ(refusal, "Could not execute Macro.");
  EXPECT_EQ(Text(customers.Request("Nr")), "3");
  // The refusals showed nothing on the serving side.
  EXPECT_EQ(program.BoxesLog(), "");
}

TEST_F(DdeProcessTest, AdviseLinksFollowTheServingWindow) {
  dde::Client customers;
  ASSERT_TRUE(customers.Connect("CVN", kCustomers));
  EXPECT_FALSE(customers.StartAdvise("Fehlt"));
  ASSERT_TRUE(customers.StartAdvise("Firma"));
  ASSERT_TRUE(customers.StartAdvise("Ort"));

  // The window moves on: both links of the one conversation send.
  ASSERT_TRUE(customers.Execute(Command("[NextRecord]")));
  EXPECT_EQ(Drain(customers), (std::map<std::string, std::string>{
                                  {"Firma", "Schreinerei K\xF6hler"}, {"Ort", "Kempten"}}));

  // Records changed through the window: the current one's new value.
  ASSERT_TRUE(
      customers.Execute(Command("[ReplaceFields('Nr = 2', 'Ort := \"Kempten (Allg\xE4u)\"')]")));
  EXPECT_EQ(Drain(customers),
            (std::map<std::string, std::string>{{"Firma", "Schreinerei K\xF6hler"},
                                                {"Ort", "Kempten (Allg\xE4u)"}}));

  // One link stops, the other goes on; after both nothing comes.
  ASSERT_TRUE(customers.StopAdvise("Ort"));
  ASSERT_TRUE(customers.Execute(Command("[NextRecord]")));
  std::map<std::string, std::string> third = Drain(customers);
  EXPECT_EQ(third.count("Ort"), 0u);
  EXPECT_EQ(third["Firma"], Text(customers.Request("Firma")));
  ASSERT_TRUE(customers.StopAdvise("Firma"));
  ASSERT_TRUE(customers.Execute(Command("[PrevRecord]")));
  EXPECT_EQ(customers.NextAdvise(1000), std::nullopt);
  EXPECT_EQ(Text(customers.Request("Nr")), "2");
}

// A window that closes ends the conversations on its topic, also the one
// whose execute closed it; the other windows' conversations go on.
TEST_F(DdeProcessTest, ClosingADataWindowEndsItsConversations) {
  dde::Client closing, linked, orders;
  ASSERT_TRUE(closing.Connect("CVN", kCustomers));
  ASSERT_TRUE(linked.Connect("CVN", kCustomers));
  ASSERT_TRUE(orders.Connect("CVN", kOrders));
  ASSERT_TRUE(linked.StartAdvise("Firma"));
  ASSERT_TRUE(orders.StartAdvise("Artikel"));

  // The conversation ends inside its own transaction: no answer comes.
  EXPECT_FALSE(closing.Execute(Command("[CloseWnd]"), 10000));
  EXPECT_EQ(closing.LastError(), dde::ClientError::Broken);
  EXPECT_FALSE(closing.Connected());
  EXPECT_EQ(linked.Request("Firma", dde::kFormatText, 5000), std::nullopt);
  EXPECT_EQ(linked.LastError(), dde::ClientError::Broken);
  dde::Client again;
  EXPECT_FALSE(again.Connect("CVN", kCustomers, 5000));
  EXPECT_EQ(again.LastError(), dde::ClientError::Refused);

  EXPECT_NE(Text(orders.Request("Artikel")), "<none>");
  ASSERT_TRUE(orders.Execute(Command("[NextRecord]")));
  EXPECT_EQ(Drain(orders).count("Artikel"), 1u);
}

// The shell's client: one transaction a run, texts in UTF-8 on the terminal.
TEST_F(DdeProcessTest, TheShellsClientCarriesOneTransaction) {
  struct Case {
    std::vector<std::string> arguments;
    int code;
    const char* out;
  } cases[] = {
      {{"Kunden.Kundenkarte", "request", "Firma"},
       0,
       "B\xC3\xA4"
       "ckerei Gro\xC3\x9F\n"},
      {{"-s", "cvn", "Auftr\xC3\xA4ge.Auftragsliste", "request", "Kunde"}, 0, nullptr},
      {{"Kunden.Kundenkarte", "execute", "[NextRecord]"}, 0, ""},
      {{"Kunden.Kundenkarte", "request", "Firma + \" in \" + Ort"},
       0,
       "Schreinerei K\xC3\xB6hler in Kempten\n"},
      {{"Kunden.Kundenkarte", "request", "Fehlt"}, 1, ""},
      {{"Kunden.Kundenkarte", "poke", "Firma", "Otto"}, 1, ""},
      {{"Kunden.Fehlt", "request", "Firma"}, 3, ""},
      {{"-s", "ANDERS", "Kunden.Kundenkarte", "request", "Firma"}, 3, ""},
      {{"Kunden.Kundenkarte", "request"}, 4, ""},
      {{"Kunden.Kundenkarte", "fragen", "Firma"}, 4, ""},
  };
  for (const Case& c : cases) {
    std::string call;
    for (const std::string& a : c.arguments) call += a + " ";
    ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.code, c.code) << call;
    if (c.out) {
      EXPECT_EQ(run.out, c.out) << call;
    }
  }

  // advise prints the item whenever it changes, here once.
  Tool advise({"Kunden.Kundenkarte", "advise", "Firma", "1"});
  dde::Client customers;
  ASSERT_TRUE(customers.Connect("CVN", kCustomers));
  // The link starts some time after the tool does: move until it reports.
  for (int i = 0; i < 50 && advise.Read(200).empty(); ++i)
    ASSERT_TRUE(customers.Execute(Command(i % 2 ? "[PrevRecord]" : "[NextRecord]")));
  ToolRun run = advise.Finish();
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(run.out == "Autohaus Wei\xC3\x9F\n" || run.out == "Schreinerei K\xC3\xB6hler\n")
      << run.out;
}

// The program ends while clients hold conversations and links: it ends
// normally, and the clients see their conversations end.
TEST_F(DdeProcessTest, TheProgramsEndEndsItsConversations) {
  dde::Client customers, orders;
  ASSERT_TRUE(customers.Connect("CVN", kCustomers));
  ASSERT_TRUE(orders.Connect("CVN", kOrders));
  ASSERT_TRUE(customers.StartAdvise("Firma"));
  ASSERT_TRUE(orders.StartAdvise("Artikel"));
  EXPECT_TRUE(orders.Execute(Command("[EndProg]")));
  EXPECT_EQ(program.WaitForExit(30000), 0) << program.BoxesLog();
  // (The executing client may have seen the end with its answer already.)
  for (dde::Client* client : {&customers, &orders}) {
    EXPECT_EQ(client->Request("Nr", dde::kFormatText, 5000), std::nullopt);
    EXPECT_NE(client->LastError(), dde::ClientError::TimedOut);
    EXPECT_FALSE(client->Connected());
  }
  struct stat info {};
  EXPECT_NE(stat((program.RuntimeDir() + "/zemdde/CVN").c_str(), &info), 0);
}

// cvnrun with the sample's folder shared among stations; this process is
// another station of it.
class DdeStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.Prepare()) << program.Error();
    namespace zp = zem::platform;
    std::string settings = program.SettingsFile();
    ASSERT_TRUE(zp::WritePrivateProfileString("Netzwerk", "NetzVerz", program.WorkDir(), settings));
    ASSERT_TRUE(zp::WritePrivateProfileString("Netzwerk", "StatNr", "1", settings));
    ASSERT_TRUE(zp::WritePrivateProfileString("Netzwerk", "StatName", "hier", settings));
    ASSERT_TRUE(zp::WritePrivateProfileString("Netzwerk", "Takt", "1", settings));
    ASSERT_TRUE(program.Launch()) << program.Error();
    runtime.emplace("XDG_RUNTIME_DIR", program.RuntimeDir());
    ASSERT_TRUE(program.WaitForTopic(kCustomers));

    ZemNetParams params;
    ZemGetDefaultNetParams(&params);
    params.stationId = 2;
    std::strcpy(params.userName, "dort");
    std::strcpy(params.sharedPaths, program.WorkDir().c_str());
    std::strcpy(params.workDirectory, privateDir.path().c_str());
    ZemSetNetParams(&params);
  }
  void TearDown() override {
    ZemRltnCloseAll();
    ZemNetParams params;
    ZemGetDefaultNetParams(&params);
    ZemSetNetParams(&params);
    ZemGetLastError(nullptr, 0);
    runtime.reset();
    if (program.Running()) {
      EXPECT_EQ(program.Stop(), 0) << program.BoxesLog();
    }
  }

  CvnrunProcess program{ZEM_CVNRUN_PATH, ZEM_EXAMPLES_DIR};
  test::TempDir privateDir;
  std::optional<ScopedEnv> runtime;
};

// Another station posts an edit of the record the window shows: the window
// notices on its clock, and the link sends the new value.
TEST_F(DdeStationTest, AnEditPostedElsewhereReachesTheLink) {
  dde::Client customers;
  ASSERT_TRUE(customers.Connect("CVN", kCustomers));
  ASSERT_TRUE(customers.Execute(Command("[NextRecord]")));
  ASSERT_TRUE(customers.StartAdvise("Ort"));

  int8_t relation = ZemRltnOpen((program.WorkDir() + "/KUNDEN.DAT").c_str(), "", 0, -1);
  ASSERT_GT(relation, 0);
  int8_t cursor = ZemTableCreate(relation);
  ASSERT_GT(cursor, 0);
  ASSERT_EQ(ZemTableSetRecNo(cursor, 2), 2);
  ASSERT_EQ(ZemTableEdit(cursor), 0);
  ASSERT_EQ(ZemTableSetStr(cursor, "Ort", "Kempten (Allg\xE4u)"), 0);
  ASSERT_GE(ZemTableEditConfirm(cursor), 0);
  ZemTableDelete(cursor);

  std::optional<dde::AdviseData> data = customers.NextAdvise(15000);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->item, "Ort");
  EXPECT_EQ(Text(data->data), "Kempten (Allg\xE4u)");
}

}  // namespace
}  // namespace cvn
