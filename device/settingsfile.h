// Settings files: a unit's writable settings as versioned JSON text, by key,
// lists by item text, so a file saved from one unit can be applied to the
// next. Reading checks the whole file before anything uses it: a file with
// any problem yields no values at all. The format is in docs/settings-file.md.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "device/registermap.h"

namespace settingsfile {

inline constexpr int kFormatVersion = 1;
inline constexpr char kFormatName[] = "vk40r-settings";
// The one model the files are for.
inline constexpr std::uint16_t kVendorId = 0x03EB;
inline constexpr std::uint16_t kProductId = 0x6127;

struct Contents {
    int formatVersion = kFormatVersion;
    QString writtenAt;  // as the file gives it (ISO 8601, UTC)
    QString writer;     // "vk40rctl 1.0.0"
    // The settings the file names, each checked against the register map.
    // Writable settings only; a setting it leaves out is not here.
    RegisterValues values;
};

struct ReadResult {
    Contents contents;
    QString error;  // names the file and the problem; empty when the file is good
    bool ok() const { return error.isEmpty(); }
};

// The file's text for these settings: every writable setting in values, in
// the register map's order (others are left out).
QByteArray format(const RegisterValues &values, const QDateTime &writtenAt, const QString &writer);

// Checks and reads a file's text; fileName only names it in the error.
ReadResult parse(const QByteArray &text, const QString &fileName);

// Reads and checks the file at path.
ReadResult readFile(const QString &path);

// Writes the text in one piece: to a temporary file beside it, flushed to
// disk, then renamed over it (a failed write, e.g. on a full disk, leaves an
// existing file as it was). Returns the error, empty on success.
QString writeFile(const QString &path, const QByteArray &text);

} // namespace settingsfile
