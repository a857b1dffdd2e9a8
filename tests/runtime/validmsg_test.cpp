// The messages of refused field values: their texts for every answer of a
// validation, and how they are shown.
#include "runtime/datawin/validmsg.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/ui/messagebox.h"
#include "runtime/forms/fieldelem.h"
#include "uitest.h"

namespace cvn {
namespace {

// One answer of a validation and the text it must give. rule and message reach the field only when
// validation is not 0.
struct MessageCase {
  int16_t kind;
  int16_t validation;  // the field's own: 0 none, 3 condition, 4 picture
  const char* rule;
  const char* message;
  int16_t code;
  const char* expected;  // null: no message box
};

TEST(ValidationText, EveryAnswerHasItsText) {
  // The code picks the text, and the field fills it in: -2 names the limits of its type, -3 and -5
  // quote its rule unless the field has its own message. 0, -99 and -120 give no text at all.
  const MessageCase cases[] = {
      {ikByte, 0, "", "", -2, "Eintrag muss zwischen 0 und 255 liegen."},
      {ikText, 0, "", "", -1, "Eintrag ist nicht vom richtigen Typ"},
      {ikText, 0, "", "", -4, "Eintrag darf nicht leer bleiben."},
      {ikText, 0, "", "", -7, "Eintrag nicht g\xFCltig."},
      {ikText, 3, "Anzahl > 0", "", -3, "Eintrag muss die Bedingung \"Anzahl > 0\" erf\xFCllen."},
      {ikText, 3, "Anzahl > 0", "Zu wenig", -3, "Zu wenig"},
      {ikText, 4, "999", "", -5, "Eintrag muss zur Maske 999 passen."},
      {ikText, 4, "999", "Drei Ziffern", -5, "Drei Ziffern"},
      {ikText, 0, "", "", 0, nullptr},
      {ikText, 0, "", "", -99, nullptr},
      {ikText, 0, "", "", -120, nullptr},
  };
  for (const MessageCase& c : cases) {
    TInputField field(nullptr, 0, c.kind, {0, 0, 100, 30}, "Stufe");
    if (c.validation) field.SetValidation(c.validation, c.rule, c.message);
    // Fresh for each row, as the text must also stay empty when the function returns false.
    std::string text;
    EXPECT_EQ(GetValidationText(&field, c.code, text), c.expected != nullptr) << c.code;
    EXPECT_EQ(text, c.expected ? c.expected : "") << c.code;
  }
}

TEST(ValidationText, ARangeRuleGivesItsOwnLimits) {
  TInputField field(nullptr, 0, ikInt16, {0, 0, 100, 30}, "Anzahl");
  // A rule of kind 1 holds the lower and upper limit on two lines. They replace the limits of the
  // 16-bit type, so the text says 5 and 17.
  field.SetValidation(1, "5\r\n17", "");
  std::string text;
  ASSERT_TRUE(GetValidationText(&field, -2, text));
  EXPECT_EQ(text, "Eintrag muss zwischen 5 und 17 liegen.");
}

class ValidationBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records each request and answers OK, so no real box blocks the test. It captures this, which
    // is why TearDown removes it.
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      shown.push_back(r);
      return zem::ui::IDOK;
    });
  }
  void TearDown() override { zem::ui::SetMessageBoxResponder({}); }
  std::vector<zem::ui::MessageBoxRequest> shown;
};

TEST_F(ValidationBoxTest, TheBoxCarriesTheColumnNameAndTheFocusStays) {
  QWidget view;
  QWidget* control = new QWidget(&view);
  // Without a focus policy the plain widget would not take part in focus handling by click or Tab.
  control->setFocusPolicy(Qt::StrongFocus);
  view.show();
  TInputField field(nullptr, 0, ikByte, {0, 0, 100, 30}, "Stufe");
  ShowValidationMessage(&view, control, &field, -2);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Eintrag muss zwischen 0 und 255 liegen.");
  EXPECT_EQ(shown[0].caption, "Stufe");
  EXPECT_EQ(shown[0].Icon(), zem::ui::MB_ICONEXCLAMATION);
  // Focus can only be checked while the window is active, which some test platforms do not grant;
  // an inactive window passes.
  EXPECT_TRUE(control->hasFocus() || !view.isActiveWindow());
  // An accepted value must add no further box, so the count stays 1.
  ShowValidationMessage(&view, control, &field, 0);
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(ValidationBoxTest, AFaultyRuleOpensTheExpressionErrorDialog) {
  QWidget view;
  TInputField field(nullptr, 0, ikText, {0, 0, 100, 30}, "Name");
  QString title;
  // Armed before the call, which blocks until the dialog closes. The title is read first, then
  // done(1) ends the dialog.
  test::WhenModalShown([&](QWidget* window) {
    title = window->windowTitle();
    if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->done(1);
  });
  // There is no control to return the focus to here, and -99 takes the way of the dialog instead
  // of the message box.
  ShowValidationMessage(&view, nullptr, &field, -99);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(title, QString::fromUtf8("Fehlerhafte Gültigkeitsbedingung"));
}

}  // namespace
}  // namespace cvn
