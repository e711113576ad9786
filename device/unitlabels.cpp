/*
 * Keeps user-given unit labels keyed by serial number and reads and writes them as one JSON file.
 * load() reads the file without blocking and only up to a size bound, then parses it. The parser
 * puts every entry through a scratch UnitLabels, so the file must meet the same rules as
 * setLabel(). A file that fails any check leaves the labels empty and records why in m_unreadable;
 * save() then refuses to write. Labels are normalized before they are compared or stored, and
 * compared case-insensitively, so two units cannot share one label.
 */
#include "device/unitlabels.h"
#include "device/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

namespace {

// Its texts for Qt Linguist, in Russian (docs/translations.md).
struct UnitLabelsText {
    Q_DECLARE_TR_FUNCTIONS(UnitLabels)
};

constexpr char kFormatName[] = "vk40r-unit-labels";
constexpr int kFormatVersion = 1;
// Far beyond any bench (a label takes about 100 bytes); bounds what a stray file costs.
constexpr qint64 kMaxFileSize = 1 << 20;
constexpr int kMaxSerialLength = 127;

// Catches both Cc characters such as tabs, newlines and escapes and Cf characters such as
// invisible direction marks, so serials and labels print as they look.
bool hasControlCharacters(const QString &text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    return false;
}

// Checked before any label rule: an empty serial cannot be a key, and over 127 characters or any
// control character is refused.
QString serialProblem(const QString &serial)
{
    if (serial.isEmpty())
        return UnitLabelsText::tr("у устройства нет серийного номера, а подпись хранится по нему");
    if (serial.size() > kMaxSerialLength || hasControlCharacters(serial))
        return UnitLabelsText::tr("«%1» не серийный номер").arg(serial);
    return {};
}

// The file's bytes; a special file or a huge one is refused without being
// waited on or read whole.
bool readSmallFile(const QString &path, QByteArray &bytes, bool &missing, QString &error)
{
    missing = false;
    // O_NONBLOCK keeps open() from waiting on a FIFO or device node before fstat can reject it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Only ENOENT counts as missing, so load() treats it as no labels; a permission error is a
        // real failure.
        missing = errno == ENOENT;
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info;
    // A special file is closed here and refused before any read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = UnitLabelsText::tr("не обычный файл");
        return false;
    }
    QFile file;
    // With AutoCloseHandle the QFile owns fd once open succeeds; only a failed open leaves it to
    // be closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = file.errorString();
        return false;
    }
    // Reads one byte past the limit, so an oversized file shows as size > kMaxFileSize without
    // being read whole.
    bytes = file.read(kMaxFileSize + 1);
    if (bytes.size() > kMaxFileSize) {
        error = UnitLabelsText::tr("больше %1 байт").arg(kMaxFileSize);
        return false;
    }
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return false;
    }
    return true;
}

// The labels in a file's text, each checked; the problem when there is one.
QString parseLabels(const QByteArray &text, QMap<QString, QString> &labels)
{
    // Checks run in order: valid JSON, the format name, an integral version from 1 up to
    // kFormatVersion, then a "labels" object.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return UnitLabelsText::tr("испорченный JSON (байт %1): %2").arg(parseError.offset).arg(parseError.errorString());
    const QJsonObject root = document.object();
    if (!document.isObject() || root.value(QLatin1String("format")).toString() != QLatin1String(kFormatName))
        return UnitLabelsText::tr("не файл подписей: нет \"format\": \"%1\"").arg(QLatin1String(kFormatName));
    const QJsonValue version = root.value(QLatin1String("format_version"));
    // Needs a JSON number with a whole value: 1.5 fails because toInt() does not give back 1.5; 0
    // fails the lower bound; 2 passes here and fails the next check.
    if (!version.isDouble() || version.toDouble() != double(version.toInt()) || version.toInt() < 1)
        return UnitLabelsText::tr("\"format_version\": нужно целое число от 1");
    if (version.toInt() > kFormatVersion)
        return UnitLabelsText::tr("формат версии %1 новее, чем понимает эта программа (%2): обновите программу")
            .arg(version.toInt())
            .arg(kFormatVersion);
    const QJsonValue entries = root.value(QLatin1String("labels"));
    if (!entries.isObject())
        return UnitLabelsText::tr("\"labels\": нужен объект «серийный номер: подпись»");
    // A scratch set with no path, so each entry goes through setLabel() exactly as a user edit
    // would, including the one-label-per-unit check.
    UnitLabels checked(QString{});
    const QJsonObject object = entries.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return UnitLabelsText::tr("подпись устройства %1: нужна строка").arg(it.key());
        const QString label = it.value().toString();
        // Checked before setLabel(), which would treat an empty text as a removal and accept it.
        if (UnitLabels::normalized(label).isEmpty())
            return UnitLabelsText::tr("подпись устройства %1 пуста").arg(it.key());
        QString problem;
        if (!checked.setLabel(it.key(), label, &problem))
            return UnitLabelsText::tr("подпись устройства %1: %2").arg(it.key(), problem);
    }
    // Labels are assigned only after every entry passes, so a bad file gives nothing.
    labels = checked.labels();
    return {};
}

} // namespace

UnitLabels::UnitLabels(QString path) : m_path(std::move(path))
{
}

QString UnitLabels::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/vk40rconfig/unit-labels.json");
}

bool UnitLabels::load(QString *error)
{
    // Cleared first so that any failure below leaves no labels, and a good read clears an old
    // unreadable mark.
    m_labels.clear();
    m_unreadable.clear();
    QByteArray text;
    bool missing = false;
    QString problem;
    if (!readSmallFile(m_path, text, missing, problem)) {
        // No file yet is a normal first run: it succeeds with no labels and leaves save() free to
        // create one.
        if (missing)
            return true;
        m_unreadable = UnitLabelsText::tr("%1: не удалось прочитать файл: %2").arg(m_path, problem);
    } else if (const QString fault = parseLabels(text, m_labels); !fault.isEmpty()) {
        m_unreadable = QStringLiteral("%1: %2").arg(m_path, fault);
    }
    if (m_unreadable.isEmpty())
        return true;
    if (error)
        *error = m_unreadable;
    return false;
}

bool UnitLabels::save(QString *error) const
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    // Writing would replace a file whose labels could not be read and so were never shown.
    if (!m_unreadable.isEmpty())
        return fail(m_unreadable + UnitLabelsText::tr("; файл не перезаписан, исправьте или удалите его"));
    QJsonObject entries;
    for (auto it = m_labels.begin(); it != m_labels.end(); ++it)
        entries.insert(it.key(), it.value());
    const QByteArray text = QJsonDocument(QJsonObject{{QStringLiteral("format"), QLatin1String(kFormatName)},
                                                      {QStringLiteral("format_version"), kFormatVersion},
                                                      {QStringLiteral("labels"), entries}})
                                .toJson(QJsonDocument::Indented);
    const QString folder = QFileInfo(m_path).absolutePath();
    // Creates the missing config folders so the first save on a fresh system can succeed.
    if (!QDir().mkpath(folder))
        return fail(UnitLabelsText::tr("%1: не удалось создать папку").arg(folder));
    if (const QString problem = settingsfile::writeFile(m_path, text); !problem.isEmpty())
        return fail(problem);
    return true;
}

QString UnitLabels::label(const QString &serial) const
{
    return m_labels.value(serial);
}

bool UnitLabels::setLabel(const QString &serial, const QString &label, QString *error)
{
    // Normalized first, so "  Стенд\t3 " is checked and stored as "Стенд 3".
    const QString text = normalized(label);
    QString problem = serialProblem(serial);
    // An empty text is a removal, so it skips the label rules.
    if (problem.isEmpty() && !text.isEmpty())
        problem = labelProblem(text);
    // The owner lookup is case-insensitive. If unit A has "Стенд 3", giving B "стенд 3" fails,
    // while A may change the case of its own label.
    if (const QString owner = serialForLabel(text); problem.isEmpty() && !owner.isEmpty() && owner != serial)
        problem = UnitLabelsText::tr("подпись «%1» уже у устройства %2").arg(text, owner);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    if (text.isEmpty())
        m_labels.remove(serial);
    else
        m_labels.insert(serial, text);
    return true;
}

QString UnitLabels::serialForLabel(const QString &label) const
{
    const QString text = normalized(label);
    if (text.isEmpty())
        return {};
    // Linear scan over every label; the first case-insensitive match is returned.
    for (auto it = m_labels.begin(); it != m_labels.end(); ++it)
        if (it.value().compare(text, Qt::CaseInsensitive) == 0)
            return it.key();
    return {};
}

// NFC makes composed and decomposed letters equal. simplified() trims whitespace and turns each
// inner run of whitespace, tabs and newlines included, into one space.
QString UnitLabels::normalized(const QString &label)
{
    // One form for text that looks the same, however it was typed.
    return label.normalized(QString::NormalizationForm_C).simplified();
}

QString UnitLabels::labelProblem(const QString &label)
{
    // Length counts UTF-16 code units, so a character outside the BMP counts as two.
    if (label.size() > kMaxLabelLength)
        return UnitLabelsText::tr("подпись длиннее %1 знаков").arg(kMaxLabelLength);
    if (hasControlCharacters(label))
        return UnitLabelsText::tr("в подписи управляющие символы");
    // "12", "1-2" and "3.1" are refused; one letter or space, as in "Стенд 3", is enough to pass.
    const bool looksLikePlaceOrPort = std::all_of(label.begin(), label.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.');
    });
    if (looksLikePlaceOrPort)
        return UnitLabelsText::tr("подпись «%1» из одних цифр, «-» и «.»: её не отличить от номера или порта устройства")
            .arg(label);
    return {};
}

QString unitDisplayName(const UnitInfo &unit, int position, const UnitLabels &labels)
{
    // A unit without a serial cannot have a label, so it goes straight to unitName().
    const QString label = unit.serial.isEmpty() ? QString() : labels.label(unit.serial);
    return label.isEmpty() ? unitName(unit, position) : label;
}
