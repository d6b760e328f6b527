#include "diagnostics_service.h"

#include "clock_check_service.h"
#include "gridloom_service.h"
#include "platform/command_description.h"
#include "platform/output_decoding.h"
#include "platform/process.h"
#include "platform/record_text.h"
#include "platform/run.h"
#include "platform/text_error.h"
#include "platform/windows_version.h"
#include "time_limits.h"
#include "windows_features_service.h"
#include "wsl_config_service.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>

#ifndef ORVANE_VERSION
#define ORVANE_VERSION ""
#endif

namespace {

const QString wsl = QStringLiteral("wsl");

QString describeLimit(std::chrono::milliseconds limit) {
    return platform::describeLimit(limit);
}

// The lines of a text joined by "; ", blank ones left out.
QString oneLine(const QString &text) {
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (const QString trimmed = line.trimmed(); !trimmed.isEmpty()) {
            lines << trimmed;
        }
    }
    return lines.join(QStringLiteral("; "));
}

} // namespace

QString DiagnosticsFact::line() const {
    const QString head = label + QStringLiteral(": ");
    switch (state) {
    case State::Waiting:
        return head + QStringLiteral("waiting for ") + askedWith + QStringLiteral("...");
    case State::Known:
        return head + platform::escapeForRecord(value);
    case State::Failed:
        return head + QStringLiteral("failed (") + platform::escapeForRecord(value) +
               QLatin1Char(')');
    case State::TimedOut:
        return head + QStringLiteral("timed out (") + platform::escapeForRecord(value) +
               QLatin1Char(')');
    }
    return head;
}

// DiagnosticsService

QString DiagnosticsService::applicationVersion() {
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty()) {
        version = QStringLiteral(ORVANE_VERSION);
    }
    if (version.isEmpty()) {
        version = QStringLiteral("unknown version");
    }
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
    const CommandResult result =
        co_await platform::run(wsl, args, limit, platform::Decoding::WslTolerant);
    if (result.exitCode != 0) {
        throw TextError(
            QStringLiteral("exit %1: %2").arg(result.exitCode).arg(oneLine(result.reason())));
    }
    co_return oneLine(result.standardOutput);
}

QString DiagnosticsService::describeDefaultDistribution(const QString &verboseListing) {
    static const QRegularExpression defaultLine(
        QStringLiteral("^\\s*\\*\\s*(.*?)\\s{2,}(\\S+)\\s+(\\S+)\\s*$"),
        QRegularExpression::UseUnicodePropertiesOption);
    for (QString line : verboseListing.split(QLatin1Char('\n'))) {
        line.remove(QChar(u'\0'));
        line.remove(QLatin1Char('\r'));
        const QRegularExpressionMatch match = defaultLine.match(line);
        if (match.hasMatch()) {
            return QStringLiteral("%1, %2, WSL %3")
                .arg(match.captured(1), match.captured(2), match.captured(3));
        }
    }
    return QStringLiteral("none");
}

QCoro::Task<QString> DiagnosticsService::defaultDistribution(std::chrono::milliseconds limit) {
    const QStringList args{QStringLiteral("--list"), QStringLiteral("--verbose")};
    const CommandResult result =
        co_await platform::run(wsl, args, limit, platform::Decoding::WslTolerant);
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

// DiagnosticsSummary

DiagnosticsSummary::DiagnosticsSummary(QObject *parent) : QObject(parent) {}

int DiagnosticsSummary::_add(const QString &label, const QString &askedWith) {
    _facts.append(DiagnosticsFact{label, askedWith, DiagnosticsFact::State::Waiting, QString()});
    return int(_facts.size()) - 1;
}

void DiagnosticsSummary::gather(const QString &lastError) {
    const std::chrono::milliseconds limit = services::probeTimeLimit;
    const auto known = [this](const QString &label, const QString &value) {
        _facts.append(DiagnosticsFact{label, QString(), DiagnosticsFact::State::Known, value});
    };
    known(QStringLiteral("Application"), DiagnosticsService::applicationVersion());
    known(QStringLiteral("Windows"), platform::windowsVersion());
    const int version = _add(QStringLiteral("WSL version"), QStringLiteral("wsl --version"));
    const int distribution =
        _add(QStringLiteral("Default distribution"), QStringLiteral("wsl --list --verbose"));
    const int features = _add(QStringLiteral("Windows features"),
                              QStringLiteral("wsl --status and Windows' feature states"));
    const int node = _add(QStringLiteral("Node client"),
                          QStringLiteral("wsl --status and wsl -u root which gridloom"));
    const int networking =
        _add(QStringLiteral(".wslconfig networking"), QStringLiteral("the user's .wslconfig"));
    known(QStringLiteral("Last clock check"), DiagnosticsService::lastClockCheck());
    known(QStringLiteral("Last error shown"),
          lastError.isEmpty() ? QStringLiteral("none") : lastError);
    for (int i = 0; i < _facts.size(); ++i) {
        Q_EMIT factChanged(i);
    }
    // Each fact past its limit has timed out, whatever its commands still do.
    for (const int index : {version, distribution, features, node, networking}) {
        QTimer::singleShot(limit, this, [this, index, limit] {
            _settle(index, DiagnosticsFact::State::TimedOut,
                    QStringLiteral("no answer within ") + describeLimit(limit));
        });
    }
    _ask(version, DiagnosticsService::wslVersion(limit));
    _ask(distribution, DiagnosticsService::defaultDistribution(limit));
    _ask(features, DiagnosticsService::windowsFeatures(limit));
    _ask(node, DiagnosticsService::nodeClient());
    _ask(networking, DiagnosticsService::networkingMode());
}

void DiagnosticsSummary::_ask(int index, QCoro::Task<QString> task) {
    _await(QPointer<DiagnosticsSummary>(this), index, std::move(task));
}

QCoro::Task<> DiagnosticsSummary::_await(QPointer<DiagnosticsSummary> summary, int index,
                                         QCoro::Task<QString> task) {
    DiagnosticsFact::State state = DiagnosticsFact::State::Known;
    QString value;
    try {
        value = co_await task;
    } catch (const platform::TimedOutError &error) {
        state = DiagnosticsFact::State::TimedOut;
        value = error.text();
    } catch (const TextError &error) {
        state = DiagnosticsFact::State::Failed;
        value = error.text();
    } catch (...) {
        state = DiagnosticsFact::State::Failed;
        value = QStringLiteral("Unknown error");
    }
    if (summary) {
        summary->_settle(index, state, value);
    }
}

void DiagnosticsSummary::_settle(int index, DiagnosticsFact::State state, const QString &value) {
    DiagnosticsFact &fact = _facts[index];
    if (fact.state != DiagnosticsFact::State::Waiting) {
        return; // the first outcome stands
    }
    fact.state = state;
    fact.value = value;
    Q_EMIT factChanged(index);
}

bool DiagnosticsSummary::isComplete() const {
    return std::none_of(_facts.cbegin(), _facts.cend(), [](const DiagnosticsFact &fact) {
        return fact.state == DiagnosticsFact::State::Waiting;
    });
}

QString DiagnosticsSummary::plainText() const {
    QStringList lines;
    for (const DiagnosticsFact &fact : _facts) {
        lines << fact.line();
    }
    return lines.join(QLatin1Char('\n'));
}
