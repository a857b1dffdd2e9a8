// The messages of values that a form control could not store: the text for
// each answer of a field's validation, and the box (or, for a faulty rule,
// the expression error dialog) that shows it. Every control reports its
// refused values this way.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace cvn {

class TMaskField;

// The message for a validation answer; false when the answer has no message
// (0 and above) or is a faulty rule (-99 and below), which the expression
// error dialog explains. Rule and message come from the field's validation
// (the data source's when bound); a range message takes the rule's two
// lines when the validation has a kind, else the field's own limits.
bool GetValidationText(TMaskField* field, int16_t code, std::string& text);

// Shows the message of a refused value: -99 and below the expression error
// dialog on the view; other negative answers a box captioned with the column
// name, with the focus on the control before and after it. Nothing for 0 and
// above.
void ShowValidationMessage(QWidget* view, QWidget* control, TMaskField* field, int16_t code);

}  // namespace cvn
