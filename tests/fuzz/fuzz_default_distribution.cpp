// ClockCheckService::defaultDistributionIsRunning on any two listings: never fails, answers
// "running" only for a name the running listing holds, and the NULs of UTF-16 output read as
// bytes change nothing.

#include "fuzz_support.h"
#include "services/clock_check_service.h"

namespace {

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
