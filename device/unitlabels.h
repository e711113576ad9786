// The names users give units ("Стенд 3, слева"), by serial number, so that
// identical units can be told apart wherever the tool names one. Kept in
// $XDG_CONFIG_HOME/vk40rconfig/unit-labels.json (~/.config when unset):
//   {"format": "vk40r-unit-labels", "format_version": 1,
//    "labels": {"VK40R-0001": "Стенд 3, слева"}}
//
// A label is stored as typed, with spaces trimmed and runs of spaces made
// one; labels are told apart without regard to case, so each names one unit.
// A label cannot be all digits, '-' and '.', which `--unit` reads as a place
// in the list or a port.
//
// Reading is strict: a file with any fault gives no labels, and is then
// never overwritten, so a label the user cannot see is not lost by the next
// save. Saving writes a temporary file, flushes it and renames it over the
// old one.
//
// Thread rules: a plain value; each front end keeps its own. Two programs
// that change labels at the same time: the later save wins, so load() right
// before a change.
#pragma once

#include <QMap>
#include <QString>

#include "device/unitlist.h"

class UnitLabels {
public:
    static constexpr int kMaxLabelLength = 64;

    // Labels kept in the file at path (nothing is read until load()).
    explicit UnitLabels(QString path = defaultPath());
    // $XDG_CONFIG_HOME/vk40rconfig/unit-labels.json
    static QString defaultPath();
    QString path() const { return m_path; }

    // Reads the file; a missing file holds no labels. False when the file
    // cannot be used, with what and where in error; the labels are then empty.
    [[nodiscard]] bool load(QString *error = nullptr);
    // Writes every label. False with the reason when it cannot, or when the
    // file there could not be read by the last load().
    [[nodiscard]] bool save(QString *error = nullptr) const;

    // The unit's label; empty when it has none.
    QString label(const QString &serial) const;
    // Gives a unit a label, or takes it away with an empty text. False with
    // the reason (and nothing changed) for a unit without a serial number, a
    // label that breaks the rules above, or one another unit has.
    bool setLabel(const QString &serial, const QString &label, QString *error = nullptr);
    // The serial number of the unit with this label (any case); empty when none.
    QString serialForLabel(const QString &label) const;
    // Every label by serial number.
    const QMap<QString, QString> &labels() const { return m_labels; }

    // The label as it would be stored: trimmed, runs of spaces made one.
    static QString normalized(const QString &label);
    // Why a (normalized, non-empty) label cannot be used; empty when it can.
    static QString labelProblem(const QString &label);

private:
    QString m_path;
    QMap<QString, QString> m_labels;
    QString m_unreadable;  // why the file could not be read; it is then left alone
};

// How a unit is named where it is shown: its label, else its serial number
// and port (unitName()).
QString unitDisplayName(const UnitInfo &unit, int position, const UnitLabels &labels);
