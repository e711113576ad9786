// Settings fields checked as the user types. A field whose text is no valid
// value for its register is marked at once: a red frame drawn over the
// field's own, and the problem, with the allowed range, as its tooltip.
// Valid fields keep their look, their size and their tooltip.
#pragma once

#include <QString>

class QWidget;
struct RegisterInfo;

// What is wrong with the value a setting's control shows (a line edit's
// text, a list's item), as Apply's box names it; empty when it is valid.
QString settingFieldProblem(const RegisterInfo &info, const QWidget *control);

// Marks the control with the problem, or clears the mark when problem is
// empty: its tooltip is then the one it had before it was marked.
void setFieldProblem(QWidget *control, const QString &problem);

// The control is marked (its dynamic property "invalidValue").
bool fieldMarkedInvalid(const QWidget *control);
