// Modal message boxes. Tests install a hook that records each box instead of
// showing it, so nothing blocks them.
#pragma once

#include <QString>
#include <exception>
#include <functional>

inline const QString kApplicationTitle = QStringLiteral("VK-40RConfig");

struct MessageBoxRequest {
    QString text;
    QString caption;
    bool errorIcon = false;
};

using MessageBoxHook = std::function<void(const MessageBoxRequest &)>;

// Text for a tooltip or a label in Qt's automatic format that shows as it
// stands: Qt takes text that looks like markup for rich text, and labels,
// serial numbers and reasons are the user's or a unit's text, never markup.
// Text that does not look like markup is returned unchanged.
QString asPlainText(const QString &text);

// Replaces showing with the hook (an empty hook shows boxes again).
void setMessageBoxHook(MessageBoxHook hook);

// Told of every box, shown or hooked (the diagnostics keep the recent ones);
// an empty observer removes it.
void setMessageBoxObserver(MessageBoxHook observer);

// Text with an OK button, captioned with the application title.
void showMessage(const QString &text);

// Text, caption, OK button and, when asked, the error icon.
void showCaptionedMessage(const QString &text, const QString &caption, bool errorIcon = false);

// A question with Yes and No, captioned with the application title; true for
// Yes. Always the real box (it needs an answer): the observer is told of it.
bool askYesNo(const QString &text);

// The application's exception display: the message (empty for an exception
// of unknown kind) with the error icon, captioned with the application title.
void showException(const std::exception *e);
