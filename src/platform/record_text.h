#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

// The text forms of the command record: values made safe for one line, times and sizes.
namespace platform {

// A value made safe for one line of the record: a line feed, carriage return and tab become
// \n, \r and \t; every other control character (C0, DEL, C1) becomes \xNN; the line and paragraph
// separators, the direction marks and overrides, the byte-order mark and lone surrogates become
// \u{XXXX}. A backslash stays single (Windows paths stay readable) unless the text after it would
// read as one of these escapes: then it is doubled, so that every escape reads back one way.
QString escapeForRecord(QStringView value);

// A time as the log lines write it: "2024-05-01 12:03:04.123".
QString logTime(const QDateTime &time);

// "1 byte", "N bytes".
QString sizeText(qint64 bytes);

} // namespace platform
