// The generated sample in the main frame, started as the program starts it:
// the customer form shows the sample's photo and logo in its picture field
// and both pictures as logos; a "logo.bmp" of the project's directory is the
// start logo; the about box shows the project's data and its "INFO.BMP"; the
// product picture closes itself. The timers run on the held clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/commondialogs.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/resources.h"
#include "platform/ui/timers.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/datafram.h"
#include "runtime/datawin/datamdi.h"
#include "runtime/datawin/krpicview.h"
#include "runtime/forms/activeelem.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/textelem.h"
#include "runtime/forms/zemmask.h"
#include "runtime/imaging/krpicture.h"
#include "runtime/imaging/win/krdibctrl.h"
#include "runtime/imaging/win/krlogo.h"
#include "runtime/krlib/automation.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/shell/kernel.h"
#include "runtime/shell/projcntr.h"
#include "runtime/shell/project.h"
#include "runtime/shell/userframe.h"
#include "runtime/shell/zembasew.h"
#include "samplepics.h"
#include "sampleproject.h"
#include "uitest.h"
#include "userframe_fixture.h"
#include "zemcore.h"

namespace cvn {
namespace test {
std::string FieldValue(TDataDlg* view, const char* column);
}  // namespace test
namespace {

// A BMP file of the size asked.
void WriteBitmap(const std::string& path, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(QString::fromStdString(path), "BMP"));
}

// The visible start logos of the program.
std::vector<TStartLogo*> ShownLogos() {
  std::vector<TStartLogo*> logos;
  for (QWidget* w : QApplication::allWidgets())
    if (auto* logo = dynamic_cast<TStartLogo*>(w); logo && logo->isVisible()) logos.push_back(logo);
  return logos;
}

// The sample in a temporary folder, bound to this program through a
// temporary configuration folder, opened by the frame the program makes;
// message boxes answered OK and the timers' clock held.
class SampleStartTest : public test::SampleFrameTest {
 protected:
  void SetUp() override {
    test::SampleFrameTest::SetUp();
    zem::ui::HoldTimerClock(true);
  }

  void TearDown() override {
    test::SampleFrameTest::TearDown();
    zem::ui::HoldTimerClock(false);
  }

  TDataFrame* Customers() { return DataWindow("Kunden.Kundenkarte"); }

  // The viewer of the customer form's picture field.
  static TZemPictureViewer* PictureOf(TDataDlg* view) {
    for (QWidget* w : view->findChildren<QWidget*>())
      if (auto* viewer = dynamic_cast<TZemPictureViewer*>(w)) return viewer;
    return nullptr;
  }

  // A logo on the screen for exactly its time on the held clock.
  static void ExpectShownFor(QPointer<TStartLogo> logo, int milliseconds) {
    EXPECT_EQ(logo->Timers().Interval(1), milliseconds);
    zem::ui::AdvanceTimers(milliseconds - 1);
    test::ProcessEventsFor(20);
    ASSERT_FALSE(logo.isNull());
    EXPECT_TRUE(logo->isVisible());
    zem::ui::AdvanceTimers(1);
    EXPECT_TRUE(test::WaitUntil([&] { return logo.isNull(); }, 2000));
  }
};

TEST_F(SampleStartTest, TheCustomerFormShowsTheSamplesPictures) {
  Start();
  EXPECT_TRUE(ShownLogos().empty());  // the sample brings no start logo
  TDataFrame* customers = Customers();
  ASSERT_NE(customers, nullptr);
  TDataDlg* view = customers->GetRecordView();
  TZemPictureViewer* viewer = PictureOf(view);
  ASSERT_NE(viewer, nullptr);

  // The first customers hold the photo embedded and the logo linked; the
  // third none.
  struct Case {
    const char* firm;
    int32_t format;
    bool embedded;
    std::string path;
    int width, height;
  } cases[] = {
      {"B\xE4"
       "ckerei Gro\xDF",
       pictJPEG, true, "", 96, 64},
      {"Schreinerei K\xF6hler", pictGIF, false, dir.File(zem::sample::kSampleGif), 64, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firm);
    ASSERT_EQ(test::FieldValue(view, "Firma"), c.firm);
    ASSERT_NE(viewer->Blob, nullptr);
    EXPECT_EQ(viewer->Blob->Format, c.format);
    EXPECT_EQ(viewer->Blob->Embedded, c.embedded);
    EXPECT_EQ(viewer->Blob->Path, c.path);
    ASSERT_NE(viewer->Graphic, nullptr);
    EXPECT_EQ(viewer->Graphic->GetWidth(), c.width);
    EXPECT_EQ(viewer->Graphic->GetHeight(), c.height);
    customers->EvCommand(CM_GONEXT);
    test::ProcessEventsFor(20);
  }
  EXPECT_EQ(viewer->Graphic, nullptr);

  // The third takes either picture through the viewer's import.
  const std::pair<const char*, int32_t> imports[] = {{zem::sample::kSampleGif, pictGIF},
                                                     {zem::sample::kSampleJpeg, pictJPEG}};
  for (auto [file, format] : imports) {
    SCOPED_TRACE(file);
    zem::ui::DialogAnswer answer;
    answer.text = dir.File(file);
    zem::ui::QueueDialogAnswer(answer);
    test::WhenModalShown([](QWidget* window) {
      auto* options = dynamic_cast<TDibImportOptionsDlg*>(window);
      ASSERT_NE(options, nullptr);
      options->Radio(kImportEmbed)->setChecked(true);
      options->CmOk();
    });
    ASSERT_TRUE(test::RunWithTimeout([&] { viewer->CmImport(); }, 5000));
    ASSERT_NE(viewer->Graphic, nullptr);
    EXPECT_EQ(viewer->Blob->Format, format);
    EXPECT_TRUE(viewer->Blob->Embedded);
    EXPECT_EQ(viewer->Graphic->GetWidth(), format == pictGIF ? 64 : 96);
  }
  zem::ui::ClearDialogAnswers();

  // Both pictures as logos on the first page, linked relative to the form.
  TZemMask* form = view->GetForm();
  ASSERT_NE(form, nullptr);
  std::vector<TLogoField*> logos;
  for (int32_t i = 0; i < form->PageAt(0)->Count; i++)
    if (auto* logo = dynamic_cast<TLogoField*>(form->PageAt(0)->ElementAt(i)))
      logos.push_back(logo);
  ASSERT_EQ(logos.size(), 2u);
  const std::pair<const char*, QSize> expected[] = {{zem::sample::kSampleGif, QSize(64, 48)},
                                                    {zem::sample::kSampleJpeg, QSize(96, 64)}};
  for (size_t i = 0; i < logos.size(); i++) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_STREQ(logos[i]->Picture.Name.c_str(), dir.File(expected[i].first).c_str());
    TkrGraphic* graphic = logos[i]->Picture.GetGraphic();
    ASSERT_NE(graphic, nullptr);
    EXPECT_EQ(QSize(graphic->GetWidth(), graphic->GetHeight()), expected[i].second);
  }
  EXPECT_EQ(test::ReadFile(dir.File("KUNDEN.MSK")).find(dir.path()), std::string::npos);
}

// The customer form as it opens: every label shows its whole name and every
// field its whole value ("Ansprechpartner" and the postcode "79098" were
// cut), measured in the label's or field's font on the display.
TEST_F(SampleStartTest, TheCustomerFormShowsWholeLabelsAndValues) {
  Start();
  TDataFrame* customers = Customers();
  ASSERT_NE(customers, nullptr);
  TDataDlg* view = customers->GetRecordView();
  ASSERT_NE(view, nullptr);
  TZemMask* form = view->GetForm();
  ASSERT_NE(form, nullptr);
  TMaskPage* page = form->PageAt(0);
  int labels = 0, values = 0;
  for (int32_t i = 0; i < page->Count; i++) {
    TMaskElement* element = page->ElementAt(i);
    char text[256] = {};
    int room = element->Rect.right - element->Rect.left;
    if (auto* label = dynamic_cast<TLabelElement*>(element)) {
      label->GetText(text, sizeof text);
      labels++;
    } else if (auto* field = dynamic_cast<TInputField*>(element)) {
      field->GetValueText(text, 255);
      room -= 20;  // the frame and the space inside it
      values++;
    } else {
      continue;
    }
    SCOPED_TRACE(text);
    int32_t needed = MeasureFormatText(*form, element->GetFormatIndex(), text);
    EXPECT_GT(needed, 0);
    EXPECT_LE(needed, room);
  }
  EXPECT_EQ(labels, 9);
  EXPECT_GE(values, 7);
}

TEST_F(SampleStartTest, SetUpShowsTheProjectsLogoForThreeSeconds) {
  WriteBitmap(dir.File("logo.bmp"), 64, 48);
  Start();
  std::vector<TStartLogo*> logos = ShownLogos();
  ASSERT_EQ(logos.size(), 1u);
  EXPECT_EQ(logos[0]->DibSize(), QSize(64, 48));
  ExpectShownFor(logos[0], 3000);
}

TEST_F(SampleStartTest, AboutShowsTheProjectsDataAndInfoPicture) {
  WriteBitmap(dir.File("Info.bmp"), 30, 20);
  Start();
  TZemProject* project = base->GetController()->Project;
  ASSERT_NE(project, nullptr);
  ReplaceNewString(&project->Edition, "Schulungsausgabe");
  ReplaceNewString(&project->Authors, "Muster & Partner");
  ReplaceNewString(&project->Authors2, "Abteilung Vertrieb");
  ReplaceNewString(&project->Description, "Kunden und Auftr\xE4ge");
  project->VersionNumber = 207;
  project->Revision = 3;
  bool seen = false;
  test::WhenModalShown([&](QWidget* window) {
    auto* dialog = dynamic_cast<TInfoDlg*>(window);
    ASSERT_NE(dialog, nullptr);
    seen = true;
    EXPECT_EQ(dialog->GetDlgItemText(210), "Beispiel");
    EXPECT_EQ(dialog->GetDlgItemText(211), "Schulungsausgabe");
    EXPECT_EQ(dialog->GetDlgItemText(213), "Muster & Partner");
    EXPECT_EQ(dialog->GetDlgItemText(212), "Abteilung Vertrieb");
    EXPECT_EQ(dialog->GetDlgItemText(214), "Version 2.07   Revision 3");
    EXPECT_EQ(dialog->GetDlgItemText(215), "Kunden und Auftr\xE4ge");
    EXPECT_EQ(dialog->Picture()->DibSize(), QSize(30, 20));
    dialog->CloseWindow(1);
  });
  EXPECT_TRUE(test::RunWithTimeout([&] { frame->EvCommand(CM_ABOUT); }, 10000));
  EXPECT_TRUE(seen);
}

TEST_F(SampleStartTest, ProductPictureClosesAfterTenSeconds) {
  Start();
  frame->EvCommand(CM_PRODUCTINFO);
  test::ProcessEventsFor(20);
  std::vector<TStartLogo*> logos = ShownLogos();
  ASSERT_EQ(logos.size(), 1u);
  const QImage* picture = zem::ui::ProgramResources().FindBitmap("CVNINFO");
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(logos[0]->DibSize(), picture->size());
  ExpectShownFor(logos[0], TUserFrame::kProductInfoTime);
}

}  // namespace
}  // namespace cvn
