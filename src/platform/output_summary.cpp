/*
 * Cuts decoded text into lines and keeps only the first and the last few, so memory stays bounded
 * however long the output runs. Chunks may split a line anywhere: its start waits in partial until
 * a line feed arrives or finish() hands it over.
 */
#include "output_summary.h"

#include <algorithm>
#include <utility>

namespace platform {

void OutputSummary::add(QStringView text, qint64 byteCount) {
    bytes += byteCount;
    while (!text.isEmpty()) {
        const qsizetype end = text.indexOf(u'\n');
        const QStringView piece = end < 0 ? text : text.first(end);
        const qsizetype room = lineLimit - partial.size();
        // With 290 characters waiting and a piece of 20, ten are kept and the rest dropped.
        if (piece.size() > room) {
            partial += piece.first(std::max<qsizetype>(room, 0));
            partialCut = true;
        } else {
            partial += piece;
        }
        if (end < 0) {
            break;
        }
        // A carriage return before the line feed is part of the line end (CRLF), not the text.
        if (partial.endsWith(u'\r') && !partialCut) {
            partial.chop(1);
        }
        _addLine(std::exchange(partial, QString()), std::exchange(partialCut, false));
        text = text.sliced(end + 1);
    }
}

void OutputSummary::finish() {
    if (!partial.isEmpty() || partialCut) {
        _addLine(std::exchange(partial, QString()), std::exchange(partialCut, false));
    }
}

void OutputSummary::_addLine(QString line, bool cut) {
    cutLines = cutLines || cut;
    if (cut) {
        line += QStringLiteral("...");
    }
    if (head.size() < keptLines) {
        head << line;
        return;
    }
    tail << line;
    if (tail.size() > keptLines) {
        tail.removeFirst();
        ++leftOut;
    }
}

} // namespace platform
