/*
 * Turns the negative answer of a field's validation into a message and shows it. GetValidationText
 * asks the field for its rule, its own message and a kind, then picks the wording by code.
 * ShowValidationMessage first sorts out the lock error and the faulty rule, which have displays of
 * their own, and sends the rest through GetValidationText to a box captioned with the column.
 */
#include "runtime/datawin/validmsg.h"

#include <QWidget>
#include <cstdio>

#include "platform/ui/messagebox.h"
#include "runtime/datawin/exprerrdlg.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/zemdlgs.h"

namespace cvn {

namespace {

constexpr int kFaultyRule = 51600;
constexpr int kWrongType = 51601;
constexpr int kRangeBegin = 51602;
constexpr int kRangeAnd = 51603;
constexpr int kRangeEnd = 51604;
constexpr int kConditionBegin = 51605;
constexpr int kConditionEnd = 51606;
constexpr int kNotEmpty = 51607;
constexpr int kNotValid = 51608;
constexpr int kPicture = 51618;

constexpr int16_t kRuleLength = 40;
constexpr int16_t kMessageLength = 255;
constexpr int16_t kLimitLength = 63;
constexpr int16_t kColumnLength = 40;

std::string Text(int id) {
  return TkrString(id).c_str();
}

}  // namespace

bool GetValidationText(TMaskField* field, int16_t code, std::string& text) {
  text.clear();
  if (code >= 0 || code <= -99) return false;
  char rule[kRuleLength + 1] = "";
  char message[kMessageLength + 1] = "";
  int32_t kind = 0;
  // A field that is no input field, or null, leaves the rule and message empty and the kind 0, so
  // the texts below still work, only without details.
  auto* input = dynamic_cast<TInputField*>(field);
  if (input) kind = input->GetValidation(rule, kRuleLength, message, kMessageLength);
  switch (code) {
    case -1:
      text = Text(kWrongType);
      break;
    case -2: {
      std::string low, high;
      if (kind != 0) {
        std::string lines = rule;
        // For "10\r\n20" the end is 2 and the second line starts at 4, giving the limits "10" and
        // "20". A rule of one line becomes the lower limit and leaves the upper one empty.
        size_t end = lines.find_first_of("\r\n");
        low = lines.substr(0, end);
        if (end != std::string::npos) {
          // Skips the whole run of line ends, so blank lines between the limits do not count. If
          // no line end follows the second limit, the count is huge and substr stops at the end of
          // the text.
          size_t next = lines.find_first_not_of("\r\n", end);
          if (next != std::string::npos)
            high = lines.substr(next, lines.find_first_of("\r\n", next) - next);
        }
      } else if (input) {
        char lowText[kLimitLength + 1], highText[kLimitLength + 1];
        input->GetRangeLimitTexts(lowText, highText, kLimitLength);
        low = lowText;
        high = highText;
      }
      text = Text(kRangeBegin) + low + Text(kRangeAnd) + high + Text(kRangeEnd);
      break;
    }
    case -3:
      // The field's own message replaces the whole standard sentence, including the rule.
      text = message[0] ? std::string(message) : Text(kConditionBegin) + rule + Text(kConditionEnd);
      break;
    case -4:
      text = Text(kNotEmpty);
      break;
    case -5:
      if (message[0]) {
        text = message;
      } else {
        // The entry's one "%s" takes the mask.
        std::string format = Text(kPicture);
        size_t at = format.find("%s");
        // The mask is joined in, not formatted, so a percent sign in it is kept as it is. "Mask
        // %s!" with the mask "##" gives "Mask ##!".
        text =
            at == std::string::npos ? format : format.substr(0, at) + rule + format.substr(at + 2);
      }
      break;
    default:
      text = Text(kNotValid);
      break;
  }
  return true;
}

namespace {

// A box captioned with the field's column; the control has the focus before
// and after it.
void ShowFieldBox(QWidget* control, TMaskField* field, const std::string& text) {
  zem::ui::MessageBoxRequest request;
  request.text = text;
  char column[kColumnLength + 1] = "";
  if (field) field->GetColumnName(column, kColumnLength);
  request.caption = column;
  request.style = zem::ui::MB_OK | zem::ui::MB_ICONEXCLAMATION;
  if (control) control->setFocus();
  zem::ui::RunMessageBox(request);
  if (control) control->setFocus();
}

}  // namespace

void ShowValidationMessage(QWidget* view, QWidget* control, TMaskField* field, int16_t code) {
  if (code >= 0) return;
  // Must be tested first, because the branches below take every other negative code as a
  // validation answer.
  if (code == kDsLockError) {
    // The value was not the fault: a lock gave way while it was stored. The
    // engine's message says so (kept by the field when it was refused).
    auto* input = dynamic_cast<TInputField*>(field);
    ShowFieldBox(control, field,
                 input && !input->RefusalMessage().empty() ? input->RefusalMessage()
                                                           : EngineErrorText(code, nullptr));
    return;
  }
  if (code <= -99) {
    TZemExprErrDlg dialog(view, TkrString(kFaultyRule).c_str());
    dialog.Execute();
    return;
  }
  std::string text;
  // The result can be ignored: the codes for which it is false have already returned above.
  GetValidationText(field, code, text);
  ShowFieldBox(control, field, text);
}

}  // namespace cvn
