/*
 * Shows modal boxes through one path: a registered observer is told first, then the request goes
 * either to a replacement hook or to a QMessageBox whose content is plain text. The hook and the
 * observer live in function-local statics, so setting either affects every later box in the
 * process. askYesNo bypasses the hook, since it needs a real answer, but still tells the observer.
 * asPlainText wraps markup-looking text in an escaped, whitespace-preserving paragraph, so that
 * Qt's automatic format shows it literally.
 */
#include "ui/messagebox.h"

#include <QTextDocument>

#include <QApplication>
#include <QMessageBox>

namespace {
// Function-local static, made on first use, so a hook set before any box has been shown is kept.
MessageBoxHook &hook()
{
    static MessageBoxHook installed;
    return installed;
}

MessageBoxHook &observer()
{
    static MessageBoxHook installed;
    return installed;
}
} // namespace

void setMessageBoxHook(MessageBoxHook newHook)
{
    hook() = std::move(newHook);
}

void setMessageBoxObserver(MessageBoxHook newObserver)
{
    observer() = std::move(newObserver);
}

void showMessage(const QString &text)
{
    showCaptionedMessage(text, kApplicationTitle, false);
}

void showCaptionedMessage(const QString &text, const QString &caption, bool errorIcon)
{
    if (const auto &watching = observer())
        watching({text, caption, errorIcon});
    if (const auto &installed = hook()) {
        installed({text, caption, errorIcon});
        return;
    }
    QMessageBox box(errorIcon ? QMessageBox::Critical : QMessageBox::NoIcon, caption, text,
                    QMessageBox::Ok, QApplication::activeWindow());
    // Texts carry keys from files and names from units: never read as markup.
    box.setTextFormat(Qt::PlainText);
    // A command or a status code in the text can be copied from the box.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}

bool askYesNo(const QString &text)
{
    if (const auto &watching = observer())
        watching({text, kApplicationTitle, false});
    QMessageBox box(QMessageBox::Question, kApplicationTitle, text, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void showException(const std::exception *e)
{
    showCaptionedMessage(e ? QString::fromUtf8(e->what()) : QString(), kApplicationTitle, true);
}

QString asPlainText(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}
