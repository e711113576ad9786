// Modal message boxes. Tests install a hook that records each box instead of
// showing it, so nothing blocks them.
#pragma once

#include <QString>
#include <exception>
#include <functional>

inline const QString ApplicationTitle = QStringLiteral("VK-40RConfig");

struct TMessageBoxRequest {
    QString Text;
    QString Caption;
    bool ErrorIcon = false;
};

using TMessageBoxHook = std::function<void(const TMessageBoxRequest &)>;

// Replaces showing with the hook (an empty hook shows boxes again).
void SetMessageBoxHook(TMessageBoxHook hook);

// Text with an OK button, captioned with the application title.
void ShowMessage(const QString &text);

// Text, caption, OK button and, when asked, the error icon.
void ShowCaptionedMessage(const QString &text, const QString &caption, bool errorIcon);

// The application's exception display: the message (empty for an exception
// of unknown kind) with the error icon, captioned with the application title.
void ShowException(const std::exception *e);
