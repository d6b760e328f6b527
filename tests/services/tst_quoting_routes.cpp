// The quoting of the set-up's paths for each route they travel, proved with random texts through
// the real parts of each route that exist here: the simulated PowerShell's parser, the standard
// Windows command-line splitting, and a real bash.

#include "features_launch_route.h"
#include "platform/quoting.h"
#include "pwsh_parser.h"
#include "services/gridloom_service.h"
#include "services/windows_features_service.h"
#include "wincmdline.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// What powershell.exe makes of the command line that Start-Process gives it: the arguments by
// the Windows rules, joined with blanks.
QString rejoined(const QString &commandLine) {
    return winSplitCommandLine(commandLine).join(QLatin1Char(' '));
}

// The words that a real bash reads from `printf ... TAIL`.
QStringList bashWords(const QString &tail) {
    QProcess process;
    // root's shell in the distribution runs with the C.UTF-8 locale
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("LC_ALL"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("bash"),
                  {QStringLiteral("-c"), QStringLiteral("printf '%s\\000' ") + tail});
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit) {
        return {QStringLiteral("<bash failed>")};
    }
    QStringList words;
    const QList<QByteArray> parts = process.readAllStandardOutput().split('\0');
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        words << QString::fromUtf8(parts.at(i));
    }
    return words;
}

QString randomText(QRandomGenerator &generator, const QString &alphabet, int maxLength) {
    QString value;
    const int length = 1 + int(generator.bounded(maxLength));
    for (int j = 0; j < length; ++j) {
        const qsizetype at = generator.bounded(int(alphabet.size()));
        if (alphabet.at(at).isHighSurrogate()) {
            value += alphabet.mid(at, 2);
        } else if (!alphabet.at(at).isLowSurrogate()) {
            value += alphabet.at(at);
        }
    }
    return value;
}

// Characters that a Windows file name may hold, and some that make shells and PowerShell work.
const QString windowsNameAlphabet =
    QStringLiteral(" '`$;&()[]{}#!%^=,.-_~@+aZ09éß漢\u2018\u2019\u201C\u201D\u00A0") +
    QString::fromUtf8("😀");

} // namespace

class QuotingRoutesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ordinaryValuesStayUnchanged();
    void linuxWordInWindowReachesBashAsOneWord();
    void windowsPathInFeaturesLaunchReachesElevatedPowerShell();
};

void QuotingRoutesTest::ordinaryValuesStayUnchanged() {
    const QString wslPath = QStringLiteral("/mnt/c/Users/demo/AppData/Local/Temp/x.sh");
    QCOMPARE(platform::quoteLinuxWordForWslWindow(wslPath), wslPath);
    QCOMPARE(platform::quoteForLinuxShell(wslPath), wslPath);
}

void QuotingRoutesTest::linuxWordInWindowReachesBashAsOneWord() {
    // The installation window: the outer PowerShell parses the command text; the window's
    // PowerShell gets its argument text split and re-joined by the Windows rules, parses it,
    // and hands the word to wsl as a native argument; wsl hands the raw tail to bash.
    const QString alphabet =
        windowsNameAlphabet + QStringLiteral("\t\n\"\\|<>*?") + QStringLiteral("/");
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator generator(seed);
    // Words that PowerShell would read as parameters come first.
    const QStringList fixedValues{QStringLiteral("-KKK:"), QStringLiteral("-r"),
                                  QStringLiteral("-a:b-c")};
    for (int i = 0; i < 300; ++i) {
        const QString value =
            i < fixedValues.size() ? fixedValues.at(i) : randomText(generator, alphabet, 14);
        const QString command = GridLoomService::installWindowCommand(value);
        const auto fail = [&](const char *what) {
            qWarning() << "seed" << seed << "value" << value << "command" << command << what;
        };

        const pwsh::ParseResult outer = pwsh::parse(command);
        QVERIFY2(outer.error.isEmpty(), qPrintable(outer.error));
        QCOMPARE(outer.script.statements.size(), 1);
        const auto argumentWord =
            pwsh::parameterValue(outer.script.statements.first().pipeline.first(), "ArgumentList");
        QVERIFY(argumentWord);
        const auto argumentText = pwsh::literal(*argumentWord);
        QVERIFY(argumentText);

        const QString windowText = rejoined(*argumentText);
        const pwsh::ParseResult inner = pwsh::parse(windowText);
        if (!inner.error.isEmpty()) {
            fail("window text does not parse");
        }
        QVERIFY2(inner.error.isEmpty(), qPrintable(inner.error + QLatin1Char('|') + windowText));
        QCOMPARE(inner.script.statements.size(), 1);
        const pwsh::Command &wsl = inner.script.statements.first().pipeline.first();
        QCOMPARE(wsl.elements.size(), 4); // -u root bash WORD
        const auto word = pwsh::literal(*wsl.elements.last().value);
        QVERIFY(word);

        const QStringList words = bashWords(pwsh::nativeArgument(*word));
        if (words != QStringList{value}) {
            fail("bash read other words");
        }
        QCOMPARE(words, QStringList{value});
    }
}

void QuotingRoutesTest::windowsPathInFeaturesLaunchReachesElevatedPowerShell() {
    // The result file in a temporary folder of any name.
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator generator(seed);
    for (int i = 0; i < 300; ++i) {
        const QString path = QStringLiteral("C:\\Users\\") +
                             randomText(generator, windowsNameAlphabet, 10) +
                             QStringLiteral("\\Temp\\wsl_features_output.txt");
        const QString fault = features_route::fault(path);
        if (!fault.isEmpty()) {
            qWarning() << "seed" << seed << "path" << path;
        }
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
}

QTEST_GUILESS_MAIN(QuotingRoutesTest)
#include "tst_quoting_routes.moc"
