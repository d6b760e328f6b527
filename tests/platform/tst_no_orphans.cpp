// The programs that answer the application's own questions end with the application; visible
// windows are left to finish. A helper run of this same program starts them, then quits (or only
// destroys its application object) while every owner is still waiting, as a closed application
// leaves its pending operations; the test then looks at which programs still run.

#include "platform/process.h"
#include "platform/run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace std::chrono_literals;

namespace {

// A shell that writes its process id into a file, then waits far longer than any test.
QStringList waiterArguments(const QString &pidFile) {
    return {QStringLiteral("-c"), QStringLiteral("echo $$ > \"$0\"; exec sleep 120"), pidFile};
}

bool allExist(const QStringList &files) {
    for (const QString &file : files) {
        if (QFile(file).size() == 0) {
            return false;
        }
    }
    return true;
}

// The helper: argv = program --helper quit|destroy FOLDER
int helper(int argc, char **argv) {
    const QByteArray mode = argv[2];
    const QDir folder(QString::fromLocal8Bit(argv[3]));
    const QString sh = QStringLiteral("sh");
    const QStringList files{
        folder.filePath(QStringLiteral("probe")), folder.filePath(QStringLiteral("listing")),
        folder.filePath(QStringLiteral("marked")), folder.filePath(QStringLiteral("window"))};
    std::unique_ptr<QCoreApplication> application(new QCoreApplication(argc, argv));

    // A probe with a time limit, a listing through run(), a program marked by its owner (as the
    // clock check does), and a visible window's program.
    QCoro::Task<CommandResult> probe = platform::run(sh, waiterArguments(files.at(0)), 100s);
    QCoro::Task<CommandResult> listing = platform::run(sh, waiterArguments(files.at(1)));
    std::unique_ptr<platform::StartedProcess> marked =
        platform::StartedProcess::start(sh, waiterArguments(files.at(2)));
    marked->endWithApplication();
    std::unique_ptr<platform::StartedProcess> window =
        platform::StartedProcess::start(sh, waiterArguments(files.at(3)));

    if (mode == "quit") {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, application.get(), [&files] {
            if (allExist(files)) {
                QCoreApplication::quit();
            }
        });
        poll.start(10);
        application->exec();
    } else {
        while (!allExist(files)) {
            QThread::msleep(10);
        }
    }
    application.reset();
    // The owners outlive the application, as pending operations do when it closes: nothing
    // below runs their destructors, so only the application's own ending can stop anything.
    (void)marked.release();
    (void)window.release();
    std::quick_exit(0);
}

bool isRunning(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = stat.readAll();
    // pid (name) STATE ...: a zombie has ended
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

qint64 pidIn(const QString &file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
}

} // namespace

class NoOrphansTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void questionsEndWithTheApplication_data();
    void questionsEndWithTheApplication();
};

void NoOrphansTest::questionsEndWithTheApplication_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("application quits") << QStringLiteral("quit");
    QTest::newRow("application object destroyed") << QStringLiteral("destroy");
}

void NoOrphansTest::questionsEndWithTheApplication() {
    QFETCH(QString, mode);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The helper leaves its pending operations behind on purpose.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--helper"), mode, folder.path()});
    QVERIFY(run.waitForFinished(30000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);

    const qint64 window = pidIn(folder.filePath(QStringLiteral("window")));
    QVERIFY(window > 0);
    const auto cleanup = qScopeGuard([window] { ::kill(pid_t(window), SIGKILL); });
    for (const char *question : {"probe", "listing", "marked"}) {
        const qint64 pid = pidIn(folder.filePath(QString::fromLatin1(question)));
        QVERIFY2(pid > 0, question);
        QTRY_VERIFY2_WITH_TIMEOUT(!isRunning(pid), question, 5000);
    }
    QVERIFY(isRunning(window));
}

int main(int argc, char **argv) {
    if (argc == 4 && QByteArray(argv[1]) == "--helper") {
        return helper(argc, argv);
    }
    QCoreApplication application(argc, argv);
    NoOrphansTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_no_orphans.moc"
