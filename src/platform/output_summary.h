#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace platform {

// What one output stream of a command printed, in short: its size, and its first and last lines
// (each cut at lineLimit characters), decoded as the command's run decoded them.
struct OutputSummary {
    static constexpr int keptLines = 8; // at the head and at the tail each
    static constexpr qsizetype lineLimit = 300;

    qint64 bytes = 0;
    QStringList head;   // the first lines
    QStringList tail;   // the last lines after the head
    qint64 leftOut = 0; // lines between head and tail that were not kept
    QString partial;    // the line still being printed (at most lineLimit characters)
    bool partialCut = false;
    bool cutLines = false; // whether any kept line was cut

    // Adds decoded text (bytes: how many bytes it came from).
    void add(QStringView text, qint64 byteCount);
    // The stream has ended: a last line without its line feed counts as a line.
    void finish();
    bool isEmpty() const { return bytes == 0; }

private:
    void _addLine(QString line, bool cut);
};

} // namespace platform
