#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>

// The facts about this PC that support needs first, each asked on its own, all at once.
class DiagnosticsService {
public:
    DiagnosticsService() = delete;

    // The application's version and build.
    static QString applicationVersion();
    // What `wsl --version` printed, its lines joined by "; ".
    static QCoro::Task<QString> wslVersion(std::chrono::milliseconds limit);
    // The default distribution and its state from `wsl --list --verbose`, e.g.
    // "Ubuntu-24.04, Running, WSL 2".
    static QCoro::Task<QString> defaultDistribution(std::chrono::milliseconds limit);
    // The line of `wsl --list --verbose` output that names the default distribution, in words;
    // "none" without one.
    static QString describeDefaultDistribution(const QString &verboseListing);
    // The two Windows features as the set-up's quick check reads them.
    static QCoro::Task<QString> windowsFeatures(std::chrono::milliseconds limit);
    // Whether the node client is installed (the welcome screen's probe).
    static QCoro::Task<QString> nodeClient();
    // The networking mode that .wslconfig selects, as the set-up judges it.
    static QCoro::Task<QString> networkingMode();
    // The last clock check's result and its time.
    static QString lastClockCheck();
    // Saves a diagnostics report into the file that the user picked (what the file picker
    // handed over), all or nothing. Yields where it went, as the user reads paths; throws a
    // TextError with the reason.
    static QString saveReport(const QUrl &chosen, const QString &text);
};
