#pragma once

// What the service tests share: the simulated user's temporary folder, the answer of a probe,
// and the unusual temporary folders that every script-writing operation must survive. (How each
// probe answers a failing or hung wsl is one table, the fault matrix.)

#include "coro_harness.h"
#include "simhost.h"

#include <QFile>
#include <QtTest>

#include <optional>

namespace service_checks {

using Calls = QList<QStringList>;

// The simulated user's temporary folder, as Windows names it and as the distribution sees it.
inline const QString tempDir = QStringLiteral(u"C:\\Users\\demo\\AppData\\Local\\Temp");
inline const QString wslTemp = QStringLiteral(u"/mnt/c/Users/demo/AppData/Local/Temp");

inline QStringList call(std::initializer_list<QString> words) {
    return QStringList(words);
}

inline QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A probe's answer; nothing when it did not answer in time (or threw), which never equals an
// answer, so a hanging probe fails the comparison.
inline std::optional<bool> probe(QCoro::Task<bool> task) {
    const auto answer = coro_test::await(std::move(task), std::chrono::seconds(20));
    if (!answer.completed()) {
        qInfo() << "probe" << answer.describe();
        return std::nullopt;
    }
    return *answer.value;
}

inline const std::optional<bool> yes = true;
inline const std::optional<bool> no = false;

// Rows of temporary folders (column "temp") that a quoting mistake would break: a blank, an
// apostrophe, non-ASCII letters, shell syntax with two blanks in a row, another drive. With
// wslColumn, a second column "wslDir" holds the folder as the distribution sees it.
inline void addUnusualTempDirectoryRows(bool wslColumn = false) {
    QTest::addColumn<QString>("temp");
    if (wslColumn) {
        QTest::addColumn<QString>("wslDir");
    }
    const QList<std::array<QString, 3>> rows{
        {QStringLiteral("blank"), QStringLiteral(u"C:\\Users\\John Smith\\AppData\\Local\\Temp"),
         QStringLiteral(u"/mnt/c/Users/John Smith/AppData/Local/Temp")},
        {QStringLiteral("apostrophe"), QStringLiteral(u"C:\\Users\\O'Brien\\AppData\\Local\\Temp"),
         QStringLiteral(u"/mnt/c/Users/O'Brien/AppData/Local/Temp")},
        {QStringLiteral("non-ASCII letters"),
         QStringLiteral(u"C:\\Users\\José\\AppData\\Local\\Temp"),
         QStringLiteral(u"/mnt/c/Users/José/AppData/Local/Temp")},
        {QStringLiteral("everything, twice blank"),
         QStringLiteral(u"C:\\Users\\Zoë O'Brien  $HOME `x`\\Temp"),
         QStringLiteral(u"/mnt/c/Users/Zoë O'Brien  $HOME `x`/Temp")},
        {QStringLiteral("brackets"), QStringLiteral(u"C:\\Users\\Ann [2] $y\\AppData\\Local\\Temp"),
         QStringLiteral(u"/mnt/c/Users/Ann [2] $y/AppData/Local/Temp")},
        {QStringLiteral("drive D"), QStringLiteral(u"D:\\Temp"), QStringLiteral(u"/mnt/d/Temp")},
    };
    for (const auto &row : rows) {
        auto &data = QTest::newRow(qPrintable(row[0])) << row[1];
        if (wslColumn) {
            data << row[2];
        }
    }
}

} // namespace service_checks
