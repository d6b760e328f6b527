#pragma once

// What the service tests share: the simulated user's temporary folder, the answer of a probe,
// the unusual temporary folders that every script-writing operation must survive, and the
// checks that every readiness probe answers false on a failing or hung wsl.

#include "coro_harness.h"
#include "services/time_limits.h"
#include "simhost.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <csignal>
#include <functional>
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

// Rows (column "fault") of the wsl faults that a probe must answer with false.
inline void addWslFaultRows() {
    QTest::addColumn<SimHost::Fault>("fault");
    QTest::newRow("missing wsl") << SimHost::Fault(QStringLiteral("wsl")).missing();
    QTest::newRow("crashing wsl") << SimHost::Fault(QStringLiteral("wsl")).crash();
    QTest::newRow("wsl exit code -1") << SimHost::Fault(QStringLiteral("wsl")).exitCode(255);
}

// The probe answers false on a PC where fault breaks wsl (everything else installed); a missing
// wsl fails at once, without a run in the log.
inline void checkProbeAnswersFalse(const std::function<QCoro::Task<bool>()> &askProbe,
                                   const SimHost::Fault &fault) {
    SimHost host(SimHost::Preset::Installed);
    host.addFault(fault);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(probe(askProbe()), no);
    if (fault.isMissing()) {
        QVERIFY2(clock.elapsed() < 1000, "a missing program must fail at once");
        QVERIFY(host.log().isEmpty());
    }
}

// A hung wsl is killed when the probe's time limit (120 s, shortened here) has passed, and the
// probe answers false after its one run.
inline void checkHungProbeIsKilled(const std::function<QCoro::Task<bool>()> &askProbe) {
    using namespace std::chrono_literals;
    SimHost host(SimHost::Preset::Installed);
    host.addFault(SimHost::Fault(QStringLiteral("wsl")).hang());
    const auto limit = services::probeTimeLimit;
    QCOMPARE(limit, std::chrono::milliseconds(120s));
    services::probeTimeLimit = 500ms;
    QElapsedTimer clock;
    clock.start();
    const std::optional<bool> answer = probe(askProbe());
    services::probeTimeLimit = limit;
    QCOMPARE(answer, no);
    QVERIFY2(clock.elapsed() < 10000, "the probe waited far longer than its limit");
    const QList<SimLogEntry> runs = host.log(QStringLiteral("wsl"));
    QCOMPARE(runs.size(), 1);
    for (const SimLogEntry &run : runs) {
        QTRY_VERIFY2(::kill(pid_t(run.pid), 0) != 0, "a hung wsl still runs");
    }
}

} // namespace service_checks
