// The window's texts as its form file holds them, and the language the
// locale chooses, for the window text and fit tests.
#pragma once

#include <QList>
#include <QString>

#include "device/uilanguage.h"

class QWidget;

// One text of the form: the object that shows it and how.
struct FormText {
    QString object;    // the widget's or the action's name
    QString property;  // a Qt property ("title", "text", "toolTip"...), "tab", or "item <n>" of a list
    QString text;
    bool translatable = true;
};

// Every text of ui/mainwindow.ui, in the order the file has them.
QList<FormText> formTexts();

// The text as the window shows it now.
QString shownText(QWidget &window, const FormText &formText);

// Sets the locale variables (an empty one is unset) and installs the
// translations they choose, as the application does at its start; the
// locale before comes back at the end of the scope.
class LocaleScope {
public:
    explicit LocaleScope(const LocaleEnvironment &environment);
    ~LocaleScope();
    LocaleScope(const LocaleScope &) = delete;
    LocaleScope &operator=(const LocaleScope &) = delete;

private:
    LocaleEnvironment m_before;
};
