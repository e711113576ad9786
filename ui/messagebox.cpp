#include "ui/messagebox.h"

#include <QApplication>
#include <QMessageBox>

namespace {
TMessageBoxHook &Hook()
{
    static TMessageBoxHook hook;
    return hook;
}
} // namespace

void SetMessageBoxHook(TMessageBoxHook hook)
{
    Hook() = std::move(hook);
}

void ShowMessage(const QString &text)
{
    ShowCaptionedMessage(text, ApplicationTitle, false);
}

void ShowCaptionedMessage(const QString &text, const QString &caption, bool errorIcon)
{
    if (const auto &hook = Hook()) {
        hook({text, caption, errorIcon});
        return;
    }
    QMessageBox box(errorIcon ? QMessageBox::Critical : QMessageBox::NoIcon, caption, text,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void ShowException(const std::exception *e)
{
    ShowCaptionedMessage(e ? QString::fromUtf8(e->what()) : QString(), ApplicationTitle, true);
}
