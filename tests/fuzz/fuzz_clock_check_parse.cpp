// ClockCheckResult::parse on any output and exit code: always one of the node client's states
// with a message, "ok" only with exit code 0, a finite offset, or the No usable answer result;
// and the answer comes from the last qualifying line (a later unusable line changes nothing).

#include "fuzz_support.h"
#include "services/clock_check_service.h"

#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return -1;
    }
    // The first byte picks the exit code among the ones that matter.
    static const int exitCodes[] = {0, 1, -1, 2, 255, 0x7fffffff};
    const int exitCode = exitCodes[data[0] % std::size(exitCodes)];
    const QString output = fuzz::text(data + 1, size - 1);
    const ClockCheckResult result = ClockCheckResult::parse(CommandResult{exitCode, output, {}});
    const QString context = QStringLiteral("exit %1 output ").arg(exitCode) + fuzz::shown(output);

    FUZZ_CHECK(!result.message().isEmpty(), context);
    // The answer is the one of the last line that has an answer when it is the whole output;
    // without such a line there is none.
    const QStringList lines = output.split(QLatin1Char('\n'));
    ClockCheckResult lastAnswer = ClockCheckResult::noUsableAnswer();
    qsizetype answering = lines.size(); // the line (counted from 0) whose answer stands
    while (answering > 0 && lastAnswer == ClockCheckResult::noUsableAnswer()) {
        --answering;
        lastAnswer = ClockCheckResult::parse(CommandResult{exitCode, lines.at(answering), {}});
    }
    FUZZ_CHECK(result == lastAnswer,
               context + QStringLiteral(" answer of line %1 alone: ").arg(answering + 1) +
                   fuzz::shown(lastAnswer.state() + QLatin1Char(' ') + lastAnswer.message()));
    if (result == ClockCheckResult::noUsableAnswer()) {
        return 0;
    }
    FUZZ_CHECK(result.state() == QStringLiteral("ok") ||
                   result.state() == QStringLiteral("skewed") ||
                   result.state() == QStringLiteral("unverified"),
               context);
    FUZZ_CHECK(result.offsetSeconds() && std::isfinite(*result.offsetSeconds()), context);
    FUZZ_CHECK(!result.isHealthy() || exitCode == 0, context);
    // A line that is no JSON answer, written after it, does not change it.
    const ClockCheckResult again = ClockCheckResult::parse(
        CommandResult{exitCode, output + QStringLiteral("\nnot json {"), {}});
    FUZZ_CHECK(again == result, context);
    return 0;
}
