// One copy of the program for the user on Windows, under Wine: the first copy holds the named
// mutex that the installer looks for (Local\OrvaneGridloomSetup.SingleInstance), a later copy
// finds it held, and its request reaches the first copy through the named event, from this
// process and from another; when the first copy goes, so does the mutex.

#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include <windows.h>

using platform::SingleInstance;

namespace {

// Whether a process can open the mutex by the name the installer uses.
bool installerFindsACopy() {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\OrvaneGridloomSetup.SingleInstance");
    if (!mutex) {
        return false;
    }
    CloseHandle(mutex);
    return true;
}

// The helper, a later copy in a process of its own: argv = program --later NAME. Exit code 0:
// it found the name claimed and asked the first copy; 1: it was the first; 2: it could not ask.
int later(char **argv) {
    SingleInstance copy(QString::fromLocal8Bit(argv[2]));
    if (copy.isFirst()) {
        return 1;
    }
    return copy.askFirstToRaise() ? 0 : 2;
}

} // namespace

class WinSingleInstanceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theProgramsMutex();
    void laterCopiesAskTheFirst();
};

void WinSingleInstanceTest::theProgramsMutex() {
    QVERIFY(!installerFindsACopy());
    auto first = std::make_unique<SingleInstance>(SingleInstance::programName);
    QVERIFY(first->isFirst());
    QVERIFY(installerFindsACopy());
    {
        SingleInstance second(SingleInstance::programName);
        QVERIFY(!second.isFirst());
    }
    QVERIFY(installerFindsACopy()); // a later copy that ends leaves the first one's claim
    first.reset();
    QVERIFY(!installerFindsACopy());
    SingleInstance next(SingleInstance::programName);
    QVERIFY(next.isFirst());
}

void WinSingleInstanceTest::laterCopiesAskTheFirst() {
    const QString name =
        QStringLiteral("tst-win-single-instance-%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(name);
    QVERIFY(first.isFirst());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    first.listen();
    QVERIFY(!first.askFirstToRaise());

    // from this process, twice: the event wakes the first copy once for each
    for (int copy = 1; copy <= 2; ++copy) {
        SingleInstance second(name);
        QVERIFY(!second.isFirst());
        QVERIFY(second.askFirstToRaise());
        QTRY_COMPARE_WITH_TIMEOUT(raised.count(), copy, 10000);
    }
    // from another process
    QProcess helper;
    helper.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--later"), name});
    QVERIFY(helper.waitForFinished(60000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(raised.count(), 3, 10000);
}

int main(int argc, char **argv) {
    if (argc == 3 && QByteArray(argv[1]) == "--later") {
        return later(argv);
    }
    QCoreApplication application(argc, argv);
    WinSingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_win_single_instance.moc"
