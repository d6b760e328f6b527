// The real program started again while it runs, under Xvfb against the simulated Windows host:
// the second copy ends at once with exit code 0 and the first one's window comes to the front
// (its log says so, each time a later copy is started); when the first copy is gone, killed as
// from the Task Manager, the next start runs as the first. The copies claim a name of their own
// (ORVANE_INSTANCE_NAME) in a runtime folder of their own, so that other tests and a demo running
// beside them are not in the way.

#include "simhost.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <qt_windows.h>

#include <string>
#endif

#include <memory>

namespace {

const QString raisedLine = QStringLiteral(
    "Another copy of the program was started: this window came to the front (visible: true)");

// One started copy of the program, its output and error streams merged.
class Copy {
public:
    explicit Copy(const QProcessEnvironment &environment) {
        _process.setProcessEnvironment(environment);
        _process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&_process, &QProcess::readyRead,
                         [this] { _output += _process.readAll(); });
        _process.start(QStringLiteral(ORVANE_PROGRAM_PATH), QStringList());
    }
    ~Copy() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(10000);
        }
    }
    Copy(const Copy &) = delete;
    Copy &operator=(const Copy &) = delete;

    QProcess &process() { return _process; }
    qint64 pid() const { return _process.processId(); }
    QString output() {
        _output += _process.readAll();
        return QString::fromUtf8(_output);
    }
    int timesRaised() { return int(output().count(raisedLine)); }

private:
    QProcess _process;
    QByteArray _output;
};

#ifdef Q_OS_WIN
// Whether a copy holds the claim of the first copy: on Windows a named mutex, which a killed copy
// leaves to the system (no holder to name).
bool claimed(const QString &name) {
    const std::wstring mutex =
        (QStringLiteral("Local\\") + name + QStringLiteral(".SingleInstance")).toStdWString();
    const HANDLE handle = OpenMutexW(SYNCHRONIZE, FALSE, mutex.c_str());
    if (!handle)
        return false;
    CloseHandle(handle);
    return true;
}
#else
// The process id that the lock file names (0: no lock file).
qint64 lockHolder(const QString &lockFile) {
    QFile file(lockFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return file.readLine().trimmed().toLongLong();
}
#endif

} // namespace

class SecondCopyUiTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondCopyRaisesTheFirst();

private:
    // Starts a later copy and waits for its end: quick, exit code 0, nothing run.
    static void startLaterCopy(const QProcessEnvironment &environment, Copy &first);
};

void SecondCopyUiTest::startLaterCopy(const QProcessEnvironment &environment, Copy &first) {
    const int raisedBefore = first.timesRaised();
    QElapsedTimer clock;
    clock.start();
    Copy later(environment);
    QVERIFY2(later.process().waitForFinished(20000), "the later copy did not end");
    QCOMPARE(later.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(later.process().exitCode(), 0);
    // (a copy that opened its window would take seconds here, and tell nothing of the first)
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(later.output().contains(QStringLiteral(
                 "The program runs already: its window was asked to come to the front")),
             qPrintable(later.output()));
    QTRY_COMPARE_WITH_TIMEOUT(first.timesRaised(), raisedBefore + 1, 10000);
    QCOMPARE(first.process().state(), QProcess::Running);
}

void SecondCopyUiTest::secondCopyRaisesTheFirst() {
    SimHost host(SimHost::Preset::Installed);
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QString name =
        QStringLiteral("tst-second-copy-%1").arg(QCoreApplication::applicationPid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVANE_INSTANCE_NAME"), name);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
#ifndef Q_OS_WIN
    const QString lockFile = runtime.filePath(name + QStringLiteral(".lock"));
#endif

    auto first = std::make_unique<Copy>(environment);
    QVERIFY(first->process().waitForStarted(10000));
    // its window is open: the welcome screen asks the simulated host
    QTRY_VERIFY_WITH_TIMEOUT(!host.log(QStringLiteral("wsl")).isEmpty(), 20000);
#ifdef Q_OS_WIN
    QVERIFY(claimed(name));
#else
    QCOMPARE(lockHolder(lockFile), first->pid());
#endif
    QCOMPARE(first->timesRaised(), 0);

    startLaterCopy(environment, *first);
    if (QTest::currentTestFailed()) {
        return;
    }
    startLaterCopy(environment, *first); // each later copy, once
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY2(first->output().contains(raisedLine), qPrintable(first->output()));

    // The first copy is killed: its lock file stays behind, naming a process that is gone, and
    // the next start runs as the first.
#ifndef Q_OS_WIN
    const qint64 killed = first->pid();
#endif
    first->process().kill();
    QVERIFY(first->process().waitForFinished(10000));
    first.reset();
#ifdef Q_OS_WIN
    QTRY_VERIFY_WITH_TIMEOUT(!claimed(name), 10000); // a killed holder's mutex goes with it
#else
    QCOMPARE(lockHolder(lockFile), killed);
#endif
    host.clearLog();
    Copy next(environment);
    QVERIFY(next.process().waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!host.log(QStringLiteral("wsl")).isEmpty(), 20000);
#ifdef Q_OS_WIN
    QTRY_VERIFY_WITH_TIMEOUT(claimed(name), 10000);
#else
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(lockFile), next.pid(), 10000);
#endif
    QCOMPARE(next.process().state(), QProcess::Running);
    startLaterCopy(environment, next);
}

QTEST_GUILESS_MAIN(SecondCopyUiTest)
#include "tst_second_copy_ui.moc"
