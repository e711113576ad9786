/*
 * Writes vk40rctl's output. FileDescriptorDevice writes straight to a file descriptor and keeps
 * the errno of a failed write. Output sends messages to stderr, gathers the JSON result, and in
 * finish prints that result and turns a failed standard output into exit status 6. The remaining
 * functions format register values, USB ids and units for text and JSON, and text meant for the
 * terminal goes through escapeControlCharacters line by line via printableLines.
 */
#include "cli/output.h"
#include "cli/clitext.h"

#include <QJsonDocument>
#include <QStringList>
#include <cerrno>
#include <unistd.h>

#include "device/controlcharacters.h"

// The device is opened unbuffered for writing when it is built, so each write goes to the
// descriptor at once.
FileDescriptorDevice::FileDescriptorDevice(int descriptor) : m_descriptor(descriptor)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

// EPIPE means the reader closed the pipe; main ignores SIGPIPE, so the write returns this error
// instead of ending the process.
bool FileDescriptorDevice::readerGone() const
{
    return m_error == EPIPE;
}

// Loops until the whole block is written, because write may take only part of it.
qint64 FileDescriptorDevice::writeData(const char *data, qint64 size)
{
    qint64 written = 0;
    while (written < size) {
        const ssize_t n = ::write(m_descriptor, data + written, size_t(size - written));
        if (n < 0 && errno == EINTR)
            continue;  // a signal only sets the stop flag; the output goes on
        // A write of zero bytes is treated as a failure with EIO, so the loop cannot spin.
        if (n <= 0) {
            m_error = n < 0 ? errno : EIO;
            setErrorString(QString::fromLocal8Bit(strerror(m_error)));
            return -1;
        }
        written += n;
    }
    return written;
}

namespace {

const QString kProgram = QStringLiteral("vk40rctl");

} // namespace

// Splits at newlines, escapes control characters in each line, and joins the lines again, so the
// line breaks themselves are kept.
QString printableLines(QStringView text)
{
    QStringList lines;
    for (QStringView line : text.split(QLatin1Char('\n')))
        lines << escapeControlCharacters(line);
    return lines.join(QLatin1Char('\n'));
}

Output::Output(QTextStream &out, QTextStream &err, bool json) : m_out(out), m_err(err), m_json(json)
{
}

// Prefixes the program name; sayPlain writes the same way without it.
void Output::say(const QString &message)
{
    m_err << kProgram << ": " << printableLines(message) << Qt::endl;
}

void Output::sayPlain(const QString &text)
{
    m_err << printableLines(text) << Qt::endl;
}

// Prints the message and records it with the status under "error" in the JSON result, then returns
// the status so callers can return output.fail(...) directly.
int Output::fail(int code, const QString &message)
{
    say(message);
    m_result.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("exit_code"), code},
                                                         {QStringLiteral("message"), message}});
    return code;
}

// Adds a field to the error object that fail recorded, and starts an empty object when there is
// none.
void Output::addToError(const QString &key, const QJsonValue &value)
{
    QJsonObject error = m_result.value(QStringLiteral("error")).toObject();
    error.insert(key, value);
    m_result.insert(QStringLiteral("error"), error);
}

bool Output::flush()
{
    m_out.flush();
    return m_out.status() == QTextStream::Ok;
}

// True only for a stream on a FileDescriptorDevice whose write failed with EPIPE.
bool Output::readerGone() const
{
    const auto *device = dynamic_cast<const FileDescriptorDevice *>(m_out.device());
    return m_out.status() != QTextStream::Ok && device && device->readerGone();
}

QString Output::outputFailure() const
{
    if (m_out.status() == QTextStream::Ok)
        return {};
    return m_out.device() ? m_out.device()->errorString() : CliText::tr("ошибка записи");
}

// A non-streamed JSON run prints the whole result indented; a streamed run has already printed its
// objects and adds only the error, if there is one. A failed flush then becomes status 6, unless
// the reader of a stream went away; an earlier non-zero status is kept.
int Output::finish(int code, bool streamed)
{
    if (m_json && !streamed)
        m_out << QJsonDocument(m_result).toJson(QJsonDocument::Indented);
    else if (m_json && m_result.contains(QStringLiteral("error")))
        // A stream of one object per line: its failure is the last line.
        m_out << QJsonDocument(QJsonObject{{QStringLiteral("error"), m_result.value(QStringLiteral("error"))}})
                     .toJson(QJsonDocument::Compact)
              << '\n';
    // A stream's reader may stop reading (`watch | head`): not a failure.
    if (flush() || (streamed && readerGone()))
        return code;
    say(CliText::tr("стандартный вывод: не удалось записать: %1").arg(outputFailure()));
    return code == 0 ? 6 : code;
}

// The value's text with the unit appended when the register has one; a value with no text is shown
// as the number with a note that it is not in the list.
QString humanValue(const RegisterInfo &info, std::uint16_t value)
{
    QString text = info.shownValueText(value);
    if (text.isEmpty())
        return CliText::tr("%1 (нет в списке)").arg(value);
    if (!info.unit.isEmpty())
        text += QLatin1Char(' ') + info.shownUnit();
    return text;
}

// Gives the raw number in parentheses only when the value's text differs from it; a value 2 whose
// text is "2" gets nothing.
QString rawSuffix(const RegisterInfo &info, std::uint16_t value)
{
    const QString text = info.valueText(value);
    if (text.isEmpty() || text == QString::number(value))
        return {};
    return QStringLiteral("(%1)").arg(value);
}

QString plainValue(const RegisterInfo &info, std::uint16_t value)
{
    const QString text = info.shownValueText(value);
    return text.isEmpty() ? CliText::tr("%1 (нет в списке)").arg(value) : text;
}

// A list register's value is its text in JSON when one exists, otherwise the number; every other
// register gives the number.
QJsonValue jsonSettingValue(const RegisterInfo &info, std::uint16_t value)
{
    if (info.isList())
        return info.valueText(value).isEmpty() ? QJsonValue(value) : QJsonValue(info.valueText(value));
    return QJsonValue(value);
}

QString padded(const QString &text, int width)
{
    return text.leftJustified(width, QLatin1Char(' '));
}

// Eight zero-padded lower-case hex digits; 31 gives "0x0000001f".
QString statusHex(std::uint32_t status)
{
    return QStringLiteral("0x%1").arg(status, 8, 16, QLatin1Char('0'));
}

namespace {

// Four zero-padded lower-case hex digits; 0x1a gives "001a".
QString hex4(std::uint16_t value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

QString usbId(const UnitInfo &unit)
{
    return hex4(unit.vendorId) + QLatin1Char(':') + hex4(unit.productId);
}

// The ids are four-digit hex strings, as usbId prints them, and the interface number is stored as
// qint64.
QJsonObject unitJson(const UnitInfo &unit, int position)
{
    return {{QStringLiteral("index"), position},
            {QStringLiteral("vendor_id"), hex4(unit.vendorId)},
            {QStringLiteral("product_id"), hex4(unit.productId)},
            {QStringLiteral("interface"), qint64(unit.interfaceNumber)},
            {QStringLiteral("serial"), unit.serial},
            {QStringLiteral("bus_path"), unit.busPath}};
}

QString unitShownName(const UnitInfo &unit, int position)
{
    return escapeControlCharacters(unitName(unit, position));
}

// The identity part is added only when the unit has one, and it is escaped through unitShownName.
QString unitLine(const UnitInfo &unit, int position)
{
    QString line = CliText::tr("устройство %1: %2, интерфейс %3").arg(position).arg(usbId(unit)).arg(unit.interfaceNumber);
    if (unit.hasIdentity())
        line += QStringLiteral(", ") + unitShownName(unit, position);
    return line;
}
