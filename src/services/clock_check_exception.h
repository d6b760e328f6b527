#pragma once

#include "clock_check_result.h"
#include "platform/text_error.h"

#include <utility>

// The error by which a node start is refused while the clock is not verified. Its text is the
// result's message, unchanged.
class ClockCheckException : public TextError {
public:
    explicit ClockCheckException(ClockCheckResult result)
        : TextError(result.message()), _result(std::move(result)) {}

    const ClockCheckResult &result() const { return _result; }

private:
    ClockCheckResult _result;
};
