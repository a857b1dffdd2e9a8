// The program's DDE service "CVN" over its local sockets: the base window
// starts it, clients talk to the open data windows (requests, advise links,
// executes), closing a window ends its conversations, and the program's own
// client conversations.
#include "runtime/shell/ddeservice.h"

#include <sys/stat.h>

#include <QMdiSubWindow>
#include <map>

#include "basewin_fixture.h"
#include "platform/dde.h"
#include "runtime/datawin/viewreq.h"
#include "runtime/shell/zemdde.h"

namespace cvn::basewin_test {
namespace {

namespace dde = zem::dde;

// Answers the main window's macro requests as told and keeps the texts.
class MacroAnswers : public TViewRequestHandler {
 public:
  // The stored answer decides what the DDE client sees: 0 makes its execute succeed, while -41 and
  // 1 in the tests below both turn into a refusal. The macro text itself is never run here.
  int32_t EvRunMacro(int mode, TRunMacroRecord& record) override {
    texts.push_back(record.Text ? record.Text : "");
    // With this flag the handler owns the text array and must free it, which is why the copy into
    // texts comes first.
    if (mode & kMacroFreeText) delete[] record.Text;
    return answer;
  }
  std::vector<std::string> texts;
  int32_t answer = 0;
};

// DDE texts carry their terminator, so the value ends at the first zero byte, or at the end of the
// data when there is none. The marker keeps a missing answer apart from an empty text.
std::string Text(const std::optional<std::string>& data) {
  if (!data) return "<none>";
  return data->substr(0, data->find('\0'));
}

// The advise data that arrives until the line is quiet: item -> last text.
std::map<std::string, std::string> Drain(dde::Client& client) {
  std::map<std::string, std::string> last;
  // The wait starts anew for each item, so the loop ends only after 300 ms of silence. An item
  // sent twice keeps its later text.
  while (std::optional<dde::AdviseData> data = client.NextAdvise(300))
    last[data->item] = Text(data->data);
  return last;
}

class DdeServiceTest : public ProjectWindowTest {
 protected:
  void SetUp() override {
    ProjectWindowTest::SetUp();
    int8_t relation = ZemRltnOpen(dir.File("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    int8_t cursor = ZemTableCreate(relation);
    // Appending in this order gives the record numbers the tests count on: Anna is 1, Bert 2 and
    // Carl 3.
    for (const char* name : {"Anna", "Bert", "Carl"}) {
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Name", name), 0);
      ASSERT_GE(ZemTableAppendConfirm(cursor), 0);
    }
    ZemTableDelete(cursor);
    ZemRltnClose(relation);
    WriteDataProject({{"Eingabe", kData | kClosable}}, {{"Karte", kData}}, {});
    // Installed before the program starts and taken out again in TearDown, while the macros member
    // still exists.
    SetViewRequestHandler(&macros);
    Start(dir.File("VERW.WPJ"));
    // A form the user may close opens on request.
    ASSERT_TRUE(base->OpenProjectObject(0, 0));
    auto* child = dynamic_cast<TDataMdiFrame*>(base->FindDataWindow("Kunden.Eingabe"));
    ASSERT_NE(child, nullptr);
    window = child->GetDataFrame();
    window->GetRecordView()->SetAccessRights(-1);
  }
  void TearDown() override {
    SetViewRequestHandler(nullptr);
    ProjectWindowTest::TearDown();
  }
  TZemDdeService* Service() { return dynamic_cast<TZemDdeService*>(GetDdeService()); }
  // Null when the service is gone, the index is past the last conversation or the type differs.
  // The index must not be negative.
  TZemDdeConversation* Conversation(int index = 0) {
    TZemDdeService* service = Service();
    return service && index < service->Count
               ? dynamic_cast<TZemDdeConversation*>(service->ConversationAt(index))
               : nullptr;
  }

  Boxes boxes;
  MacroAnswers macros;
  TDataFrame* window = nullptr;
};

TEST_F(DdeServiceTest, TheServiceServesTheOpenDataWindows) {
  ASSERT_NE(Service(), nullptr);
  EXPECT_EQ(Service()->Name(), "CVN");
  EXPECT_EQ(Service()->Status, 0) << Service()->Error;
  struct stat info {};
  ASSERT_EQ(stat(dde::ServicePath("CVN").c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));

  dde::Client nowhere;
  EXPECT_FALSE(nowhere.Connect("CVN", "Kunden.Fehlt"));
  EXPECT_EQ(nowhere.LastError(), dde::ClientError::Refused);

  dde::Client client;
  ASSERT_TRUE(client.Connect("CVN", "KUNDEN.EINGABE"));
  // The topic was given in capitals and still found this window, which counts the conversations
  // held on it.
  EXPECT_EQ(window->DdeConversations, 1);
  EXPECT_EQ(Text(client.Request("Name")), "Anna");
  EXPECT_EQ(Text(client.Request("Name + \"!\"")), "Anna!");
  EXPECT_EQ(client.Request("Fehlt"), std::nullopt);    // does not compile
  EXPECT_EQ(client.Request("Name", 2), std::nullopt);  // not text
  // The explicit length keeps the terminator in the string; built from the bare literal it would
  // stop after four characters.
  EXPECT_FALSE(client.Poke("Name", dde::kFormatText, std::string("Otto\0", 5)));
  EXPECT_EQ(Text(client.Request("Name")), "Anna");

  // Executes: brackets become statement ends; a refusal says why (and
  // nothing is shown here).
  std::string refusal;
  size_t shownBefore = boxes.shown.size();
  // The 23 bytes are 21 characters of text, the written terminator and the literal's own one. The
  // macro text still ends at the first of them.
  EXPECT_TRUE(client.Execute(std::string("[ShowRec(3)][PutStar]\0", 23)));
  ASSERT_EQ(macros.texts.size(), 1u);
  EXPECT_EQ(macros.texts[0], "ShowRec(3);PutStar;");
  // The refusal below comes from this answer, not from the broken text, since the handler does not
  // parse what it gets.
  macros.answer = -41;
  EXPECT_FALSE(client.Execute(std::string("[Fehler(]\0", 10), dde::kExecuteTimeout, &refusal));
  EXPECT_EQ(refusal, "Could not execute Macro.");
  EXPECT_EQ(boxes.shown.size(), shownBefore);
  macros.answer = 0;
  EXPECT_FALSE(client.Execute(std::string(299, 'x') + '\0'));
  // The 300 bytes were turned down before the handler was asked: its two texts are those of the
  // earlier executes.
  EXPECT_EQ(macros.texts.size(), 2u);

  // The service ends with the base window.
  client.Disconnect();
  frame.reset();
  EXPECT_EQ(GetDdeService(), nullptr);
  EXPECT_NE(access(dde::ServicePath("CVN").c_str(), F_OK), 0);
}

TEST_F(DdeServiceTest, AdviseLinksFollowTheWindowsRecord) {
  dde::Client client;
  ASSERT_TRUE(client.Connect("CVN", "Kunden.Eingabe"));
  TZemDdeConversation* conversation = Conversation();
  ASSERT_NE(conversation, nullptr);
  EXPECT_FALSE(client.StartAdvise("Fehlt"));
  // A refused item leaves no view behind; the view appears with the first link that is accepted.
  EXPECT_EQ(conversation->GetAdviseView(), nullptr);
  ASSERT_TRUE(client.StartAdvise("Name"));
  TDdeDataView* adviseView = conversation->GetAdviseView();
  ASSERT_NE(adviseView, nullptr);
  ASSERT_TRUE(client.StartAdvise("Name + \"?\""));
  // All links of a conversation share one view, so a second item must not replace it.
  EXPECT_EQ(conversation->GetAdviseView(), adviseView);

  // The window moves on: both items arrive with the new record.
  TDataDlg* view = window->GetRecordView();
  ASSERT_EQ(view->GotoRecord(kMoveNext), 2);
  // Each item comes back under the exact expression the client asked for, so that text is the key
  // here.
  EXPECT_EQ(Drain(client),
            (std::map<std::string, std::string>{{"Name", "Bert"}, {"Name + \"?\"", "Bert?"}}));

  // A posted edit sends the new value.
  ASSERT_TRUE(client.StopAdvise("Name + \"?\""));
  EXPECT_EQ(conversation->GetAdviseView(), adviseView);
  TDataSource* source = window->GetDataSource();
  ASSERT_EQ(source->Edit(), 0);
  char message[256] = "";
  ASSERT_EQ(source->SetStr("Name", "Berta", message, 255), 0);
  ASSERT_TRUE(view->FinishEdit(true));
  EXPECT_EQ(Drain(client), (std::map<std::string, std::string>{{"Name", "Berta"}}));

  // The view goes with the last link.
  ASSERT_TRUE(client.StopAdvise("Name"));
  EXPECT_EQ(conversation->GetAdviseView(), nullptr);
  view->GotoRecord(kMoveNext);
  EXPECT_EQ(client.NextAdvise(200), std::nullopt);
}

TEST_F(DdeServiceTest, ClosingADataWindowEndsItsConversations) {
  dde::Client first, second, other;
  ASSERT_TRUE(first.Connect("CVN", "Kunden.Eingabe"));
  ASSERT_TRUE(second.Connect("CVN", "Kunden.Eingabe"));
  ASSERT_TRUE(first.StartAdvise("Name"));
  ASSERT_TRUE(other.Connect("CVN", "Orte.Karte"));
  // The window counts only the conversations on its own topic, the service also the one on
  // Orte.Karte: 2 against 3.
  EXPECT_EQ(window->DdeConversations, 2);
  ASSERT_EQ(Service()->Count, 3);

  TkrMdiChild* child = base->FindDataWindow("Kunden.Eingabe");
  child->close();
  // The close is carried through in the event loop, so the checks below need this turn of it.
  test::ProcessEventsFor(20);
  EXPECT_EQ(base->FindDataWindow("Kunden.Eingabe"), nullptr);
  EXPECT_EQ(Service()->Count, 1);
  EXPECT_EQ(first.Request("Name", dde::kFormatText, 2000), std::nullopt);
  EXPECT_EQ(first.LastError(), dde::ClientError::Broken);
  EXPECT_EQ(second.Request("Name", dde::kFormatText, 2000), std::nullopt);
  EXPECT_TRUE(other.Request("Name"));

  // A client that leaves ends its conversation on the serving side too.
  other.Disconnect();
  // The serving side learns of the departure only while events are processed. The loop gives it up
  // to 100 turns of 10 ms and stops as soon as the count is 0.
  for (int i = 0; i < 100 && Service()->Count; ++i) test::ProcessEventsFor(10);
  EXPECT_EQ(Service()->Count, 0);
}

TEST_F(DdeServiceTest, ProgramsOwnClientConversations) {
  TDdeConversation conversation;
  EXPECT_FALSE(conversation.Connect("CVN", "Artikel.Fehlt"));
  EXPECT_FALSE(conversation.IsConnected());
  ASSERT_TRUE(conversation.Connect("CVN", "Kunden.Eingabe"));
  EXPECT_TRUE(conversation.IsConnected());
  char buffer[8];
  // The filler shows which bytes a request leaves untouched.
  std::memset(buffer, '#', sizeof buffer);
  // A buffer that is too small gets the first 3 bytes without a terminator, and the result is the
  // number of bytes copied, so the fourth byte is still the filler.
  EXPECT_EQ(conversation.Request("Name", kDdeFormatText, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 4), "Ann#");
  // Here the whole value fits: four letters and the terminator make 5.
  EXPECT_EQ(conversation.Request("Name", kDdeFormatText, buffer, 8), 5);
  EXPECT_STREQ(buffer, "Anna");
  EXPECT_EQ(conversation.Request("Fehlt", kDdeFormatText, buffer, 8), -1);
  EXPECT_FALSE(conversation.Poke("Name", kDdeFormatText, "Otto", 5));
  macros.answer = 0;
  EXPECT_TRUE(conversation.SendExecute("[NextRecord]"));
  EXPECT_EQ(macros.texts.back(), "NextRecord;");
  macros.answer = 1;
  EXPECT_FALSE(conversation.SendExecute("[NextRecord]"));
  conversation.Disconnect();
  EXPECT_FALSE(conversation.IsConnected());
  EXPECT_EQ(conversation.Request("Name", kDdeFormatText, buffer, 8), -1);
  for (int i = 0; i < 100 && Service()->Count; ++i) test::ProcessEventsFor(10);
  EXPECT_EQ(Service()->Count, 0);
}

}  // namespace
}  // namespace cvn::basewin_test
