// ClockCheckService::defaultDistributionIsRunning on any two listings: never fails, answers
// "running" only for a name the running listing holds, and the NULs of UTF-16 output read as
// bytes change nothing.

#include "fuzz_support.h"
#include "services/clock_check_service.h"

namespace {

QStringList lines(const QString &listing) {
    return QString(listing).remove(QChar(0)).split(QLatin1Char('\n'));
}

// The names of a running listing: its lines, trimmed, without the empty ones.
QStringList runningNames(const QString &running) {
    QStringList names;
    for (const QString &line : lines(running)) {
        if (!line.trimmed().isEmpty()) {
            names << line.trimmed();
        }
    }
    return names;
}

// The running listing without the lines of one name.
QString without(const QString &running, const QString &name) {
    QStringList kept;
    for (const QString &line : lines(running)) {
        if (line.trimmed() != name) {
            kept << line;
        }
    }
    return kept.join(QLatin1Char('\n'));
}

// Whether a line of the verbose listing holds the name after the default's mark.
bool markedInVerbose(const QString &verbose, const QString &name) {
    for (const QString &line : lines(verbose)) {
        const qsizetype mark = line.indexOf(QLatin1Char('*'));
        if (mark >= 0 && line.indexOf(name, mark + 1) >= 0) {
            return true;
        }
    }
    return false;
}

QString withNulAfterEach(const QString &text) {
    QString out;
    for (const QChar c : text) {
        out += c;
        out += QChar(0);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto [verbose, running] = fuzz::twoTexts(data, size);
    const bool answer = ClockCheckService::defaultDistributionIsRunning(verbose, running);
    const QString context = QStringLiteral("verbose ") + fuzz::shown(verbose) +
                            QStringLiteral(" running ") + fuzz::shown(running);
    if (answer) {
        FUZZ_CHECK(!QString(running).remove(QChar(0)).trimmed().isEmpty(), context);
        FUZZ_CHECK(verbose.contains(QLatin1Char('*')), context);
        // The answer stands on one running name, marked as the default in the verbose listing:
        // without that name's lines the running listing gives no.
        bool standsOnOneName = false;
        for (const QString &name : runningNames(running)) {
            standsOnOneName =
                standsOnOneName ||
                (markedInVerbose(verbose, name) &&
                 !ClockCheckService::defaultDistributionIsRunning(verbose, without(running, name)));
        }
        FUZZ_CHECK(standsOnOneName, context);
    }
    FUZZ_CHECK(ClockCheckService::defaultDistributionIsRunning(withNulAfterEach(verbose),
                                                               withNulAfterEach(running)) == answer,
               context);
    // Windows line ends in the running listing read the same as bare ones. (In the verbose
    // listing a carriage return is white space after the name, as the columns are.)
    FUZZ_CHECK(ClockCheckService::defaultDistributionIsRunning(
                   verbose, QString(running).replace(QLatin1Char('\n'), QStringLiteral("\r\n"))) ==
                   answer,
               context);
    return 0;
}
