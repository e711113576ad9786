// Text from outside the tool (a unit's serial number and port, keys and
// values from a file, a path) is made safe before it reaches a terminal, a
// CSV file or a report: a control character there could move the cursor,
// recolour the screen or start a forged line.
#pragma once

#include <QString>
#include <QStringView>

// Each C0 and C1 control character, DEL, line and paragraph separator and
// bidirectional override becomes a visible escape, "\x1b" or "\u202e"; all
// other text is kept as it is.
QString escapeControlCharacters(QStringView text);

// escapeControlCharacters(), then cut to maxLength characters with "…" when
// longer: for a key or value quoted in a message.
QString shownText(QStringView text, qsizetype maxLength = 64);
