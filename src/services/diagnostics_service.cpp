/*
 * Turns what WSL, Windows features, the node client and the application itself report into short
 * English texts for the diagnostics summary. The questions that need a command or a probe are
 * coroutines, so several can be under way together. A wsl command that exits with a nonzero code
 * becomes a TextError, which DiagnosticsSummary shows as a failed fact. No state is kept here: the
 * last clock check is read from ClockCheckService. Saving the finished report is a separate,
 * synchronous step.
 */
#include "diagnostics_service.h"

#include "clock_check_service.h"
#include "gridloom_service.h"
#include "platform/command_description.h"
#include "platform/files.h"
#include "platform/output_decoding.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/record_text.h"
#include "platform/run.h"
#include "platform/text_error.h"
#include "platform/windows_version.h"
#include "time_limits.h"
#include "windows_features_service.h"
#include "wsl_command.h"
#include "wsl_config_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSysInfo>

#ifndef ORVANE_VERSION
// Lets QStringLiteral(ORVANE_VERSION) below compile in a build that defines no version.
#define ORVANE_VERSION ""
#endif

namespace {

// The lines of a text joined by "; ", blank ones left out.
QString oneLine(const QString &text) {
    // Splitting at "\n" leaves the "\r" of Windows line ends on each piece; trimmed() removes it,
    // so "a\r\n\r\n b\r\n" becomes "a; b".
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (const QString trimmed = line.trimmed(); !trimmed.isEmpty()) {
            lines << trimmed;
        }
    }
    return lines.join(QStringLiteral("; "));
}

} // namespace

// DiagnosticsService

QString DiagnosticsService::applicationVersion() {
    // The version set on the running application wins, then the one built in, then plain words, so
    // the text never starts with a gap.
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty()) {
        version = QStringLiteral(ORVANE_VERSION);
    }
    if (version.isEmpty()) {
        version = QStringLiteral("unknown version");
    }
    // qVersion() is the Qt loaded at run time, which can differ from the one compiled against.
    // Clang is tested first because it also defines __GNUC__, and on Windows it can define
    // _MSC_VER.
    return QStringLiteral("%1 (Qt %2, %3, %4)")
        .arg(version, QString::fromLatin1(qVersion()), QSysInfo::buildAbi(),
#if defined(__clang__)
             QStringLiteral("clang ") + QString::fromLatin1(__clang_version__)
#elif defined(__GNUC__)
             QStringLiteral("GCC %1.%2").arg(__GNUC__).arg(__GNUC_MINOR__)
#elif defined(_MSC_VER)
             QStringLiteral("MSVC %1").arg(_MSC_VER)
#else
             QStringLiteral("unknown compiler")
#endif
        );
}

QCoro::Task<QString> DiagnosticsService::wslVersion(std::chrono::milliseconds limit) {
    const QStringList args{QStringLiteral("--version")};
    const CommandResult result = co_await WSLCommand::run(args, limit, WSLCommand::Output::Text);
    // The exit code goes in first and the reason last, so a "%1" inside wsl's own message is not
    // taken for a placeholder.
    if (result.exitCode != 0) {
        throw TextError(
            QStringLiteral("exit %1: %2").arg(result.exitCode).arg(oneLine(result.reason())));
    }
    co_return oneLine(result.standardOutput);
}

QString DiagnosticsService::describeDefaultDistribution(const QString &verboseListing) {
    // For "* Ubuntu-24.04    Running    2" the captures are the name, "Running" and "2". The name
    // ends only at two or more spaces, so a name with single spaces stays whole. The header line
    // has no asterisk and does not match.
    static const QRegularExpression defaultLine(
        QStringLiteral("^\\s*\\*\\s*(.*?)\\s{2,}(\\S+)\\s+(\\S+)\\s*$"),
        QRegularExpression::UseUnicodePropertiesOption);
    for (QString line : WSLCommand::listingLines(verboseListing)) {
        line.remove(QLatin1Char('\r'));
        const QRegularExpressionMatch match = defaultLine.match(line);
        if (match.hasMatch()) {
            // One arg() call with three texts fills the places in a single pass, so a percent sign
            // in a distribution name stays as it is.
            return QStringLiteral("%1, %2, WSL %3")
                .arg(match.captured(1), match.captured(2), match.captured(3));
        }
    }
    // Reached for an empty listing too, so "none" means that no line matched, not that wsl failed.
    return QStringLiteral("none");
}

QCoro::Task<QString> DiagnosticsService::defaultDistribution(std::chrono::milliseconds limit) {
    const QStringList args{QStringLiteral("--list"), QStringLiteral("--verbose")};
    const CommandResult result = co_await WSLCommand::run(args, limit, WSLCommand::Output::Text);
    // Must come before the parsing: an error message has no line with an asterisk and would be
    // reported as "none".
    if (result.exitCode != 0) {
        throw TextError(
            QStringLiteral("exit %1: %2").arg(result.exitCode).arg(oneLine(result.reason())));
    }
    co_return describeDefaultDistribution(result.standardOutput);
}

QCoro::Task<QString> DiagnosticsService::windowsFeatures(std::chrono::milliseconds limit) {
    const WindowsFeaturesService::QuickCheck quick =
        co_await WindowsFeaturesService::quickCheck(limit);
    co_return quick.describe();
}

QCoro::Task<QString> DiagnosticsService::nodeClient() {
    const bool installed = co_await GridLoomService::isGridLoomInstalled();
    // isGridLoomInstalled() answers false both when the client is missing and when its probe fails
    // or runs out of time, so the text names both possibilities.
    co_return installed ? QStringLiteral("installed")
                        : QStringLiteral("not installed, or WSL did not answer");
}

QCoro::Task<QString> DiagnosticsService::networkingMode() {
    const bool mirrored = co_await WSLConfigService::hasMirroredNetworking();
    co_return mirrored ? QStringLiteral("mirrored (the node cannot run with it)")
                       : QStringLiteral("not mirrored");
}

QString DiagnosticsService::lastClockCheck() {
    const auto last = ClockCheckService::lastCheck();
    if (!last) {
        return QStringLiteral("none since the application started");
    }
    return QStringLiteral("%1 at %2: %3")
        .arg(last->result.state(), last->at.toString(QStringLiteral("hh:mm:ss")),
             last->result.message());
}

// A failed save throws before the return, so a returned path means that the report was written.
// The path is turned into its local form with native separators for display only; the save uses
// the path as converted from the URL.
QString DiagnosticsService::saveReport(const QUrl &chosen, const QString &text) {
    const QString path = platform::windowsPathOfChosen(chosen);
    platform::saveUtf8File(path, text);
    return QDir::toNativeSeparators(platform::localPath(path));
}
