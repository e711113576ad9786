#include "device/settingsfile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>

namespace settingsfile {
namespace {

// A JSON string literal, escaped as JSON requires.
QString quoted(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString hex4(std::uint16_t value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: return QStringLiteral("число %1").arg(value.toDouble());
    case QJsonValue::String: return QStringLiteral("строка %1").arg(quoted(value.toString()));
    case QJsonValue::Array: return QStringLiteral("массив");
    case QJsonValue::Object: return QStringLiteral("объект");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("ничего");
}

// Line and column of a byte offset, for the parser's complaint.
QString position(const QByteArray &text, int offset)
{
    int line = 1;
    int column = 1;
    for (int i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((text[i] & 0xC0) != 0x80) {  // count characters, not UTF-8 bytes
            ++column;
        }
    }
    return QStringLiteral("строка %1, столбец %2").arg(line).arg(column);
}

std::optional<std::uint16_t> hexId(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    bool ok = false;
    const uint id = text.toUInt(&ok, 16);
    if (!ok || text.size() != 4 || id > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(id);
}

// One setting's value from the file, or the problem with it.
QString settingValue(const RegisterInfo &info, const QJsonValue &value, std::uint16_t &out)
{
    const QString key = QStringLiteral("«%1»").arg(info.key);
    if (info.isList()) {
        if (!value.isString())
            return QStringLiteral("%1: нужен текст пункта списка (%2) в кавычках, а не %3")
                .arg(key, info.rangeText(), typeName(value));
        const int index = info.items.indexOf(value.toString());
        if (index < 0)
            return QStringLiteral("%1: «%2» нет в списке (%3)").arg(key, value.toString(), info.rangeText());
        out = info.itemValue(index);
        return {};
    }
    const double number = value.toDouble();
    if (!value.isDouble() || number != std::floor(number))
        return QStringLiteral("%1: нужно целое число (%2), а не %3").arg(key, info.rangeText(), typeName(value));
    if (number < info.minimum || number > info.maximum)
        return QStringLiteral("%1: %2 вне диапазона %3").arg(key).arg(number, 0, 'f', 0).arg(info.rangeText());
    out = static_cast<std::uint16_t>(number);
    return {};
}

} // namespace

QByteArray format(const RegisterValues &values, const QDateTime &writtenAt, const QString &writer)
{
    QStringList settings;
    for (const RegisterInfo &info : registerMap()) {
        const auto at = values.constFind(info.number);
        if (!info.writable || at == values.cend())
            continue;
        const QString value = info.isList() ? quoted(info.valueText(*at)) : QString::number(*at);
        settings << QStringLiteral("    %1: %2").arg(quoted(info.key), value);
    }
    QString text;
    text += QStringLiteral("{\n");
    text += QStringLiteral("  \"format\": %1,\n").arg(quoted(QLatin1String(kFormatName)));
    text += QStringLiteral("  \"format_version\": %1,\n").arg(kFormatVersion);
    text += QStringLiteral("  \"device\": {\"vendor_id\": \"%1\", \"product_id\": \"%2\"},\n")
                .arg(hex4(kVendorId), hex4(kProductId));
    text += QStringLiteral("  \"written_at\": %1,\n")
                .arg(quoted(writtenAt.toUTC().toString(Qt::ISODate)));
    text += QStringLiteral("  \"writer\": %1,\n").arg(quoted(writer));
    text += QStringLiteral("  \"settings\": {\n%1\n  }\n}\n").arg(settings.join(QStringLiteral(",\n")));
    return text.toUtf8();
}

ReadResult parse(const QByteArray &text, const QString &fileName)
{
    ReadResult result;
    auto fail = [&](const QString &problem) {
        result.error = QStringLiteral("%1: %2").arg(fileName, problem);
        result.contents = {};
        return result;
    };

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("испорченный JSON (%1): %2")
                        .arg(position(text, parseError.offset), parseError.errorString()));
    if (!document.isObject())
        return fail(QStringLiteral("не файл настроек: нужен объект JSON"));
    const QJsonObject root = document.object();

    if (root.value(QLatin1String("format")).toString() != QLatin1String(kFormatName))
        return fail(QStringLiteral("не файл настроек: нет \"format\": \"%1\"").arg(QLatin1String(kFormatName)));

    const QJsonValue version = root.value(QLatin1String("format_version"));
    const double versionNumber = version.toDouble();
    if (!version.isDouble() || versionNumber != std::floor(versionNumber) || versionNumber < 1)
        return fail(QStringLiteral("\"format_version\": нужно целое число от 1, а не %1").arg(typeName(version)));
    if (versionNumber > kFormatVersion)
        return fail(QStringLiteral("формат версии %1 новее, чем понимает эта программа (%2): обновите программу")
                        .arg(versionNumber, 0, 'f', 0)
                        .arg(kFormatVersion));
    result.contents.formatVersion = static_cast<int>(versionNumber);

    const QJsonValue device = root.value(QLatin1String("device"));
    if (!device.isObject())
        return fail(QStringLiteral("\"device\": нужен объект с \"vendor_id\" и \"product_id\", а не %1")
                        .arg(typeName(device)));
    const QJsonValue vendorValue = device.toObject().value(QLatin1String("vendor_id"));
    const QJsonValue productValue = device.toObject().value(QLatin1String("product_id"));
    const std::optional<std::uint16_t> vendor = hexId(vendorValue);
    const std::optional<std::uint16_t> product = hexId(productValue);
    if (!vendor || !product)
        return fail(QStringLiteral("\"device\": \"vendor_id\" и \"product_id\" — четыре шестнадцатеричные цифры в "
                                   "кавычках, а не %1 и %2")
                        .arg(typeName(vendorValue), typeName(productValue)));
    if (*vendor != kVendorId || *product != kProductId)
        return fail(QStringLiteral("файл для другого устройства (%1:%2), а не для %3:%4")
                        .arg(hex4(*vendor), hex4(*product), hex4(kVendorId), hex4(kProductId)));

    for (const char *name : {"written_at", "writer"}) {
        const QJsonValue value = root.value(QLatin1String(name));
        if (!value.isUndefined() && !value.isString())
            return fail(QStringLiteral("\"%1\": нужна строка, а не %2").arg(QLatin1String(name), typeName(value)));
    }
    result.contents.writtenAt = root.value(QLatin1String("written_at")).toString();
    result.contents.writer = root.value(QLatin1String("writer")).toString();

    const QJsonValue settings = root.value(QLatin1String("settings"));
    if (!settings.isObject())
        return fail(QStringLiteral("\"settings\": нужен объект «ключ: значение», а не %1").arg(typeName(settings)));

    // Every problem with a setting at once: the user fixes the file in one go.
    QStringList problems;
    const QJsonObject object = settings.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const RegisterInfo *info = findRegister(it.key());
        if (!info) {
            problems << QStringLiteral("неизвестный ключ «%1»").arg(it.key());
            continue;
        }
        if (!info->writable) {
            problems << QStringLiteral("«%1» только читается с устройства и в файле настроек не задаётся").arg(it.key());
            continue;
        }
        std::uint16_t value = 0;
        const QString problem = settingValue(*info, it.value(), value);
        if (problem.isEmpty())
            result.contents.values.insert(info->number, value);
        else
            problems << problem;
    }
    if (!problems.isEmpty()) {
        for (QString &problem : problems)
            problem.prepend(fileName + QStringLiteral(": "));
        result.error = problems.join(QLatin1Char('\n'));
        result.contents = {};
    }
    return result;
}

ReadResult readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ReadResult result;
        result.error = QStringLiteral("%1: не удалось прочитать файл: %2").arg(path, file.errorString());
        return result;
    }
    return parse(file.readAll(), path);
}

QString writeFile(const QString &path, const QByteArray &text)
{
    QSaveFile file(path);
    // Unbuffered: buffered, QSaveFile (Qt 6.4) loses the error of its final
    // flush (a full disk) and commits the file cut short. Unbuffered, the
    // short write shows here and nothing is committed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(text) != text.size() || !file.commit())
        return QStringLiteral("%1: не удалось записать файл: %2").arg(path, file.errorString());
    return {};
}

} // namespace settingsfile
