#pragma once

// Runs a QCoro task to its end inside a test: in an event loop with a time limit, catching
// what it throws. QCoro 0.8 offers only waitFor(), which hangs when the task throws.

#include "platform/text_error.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace coro_test {

enum class Outcome { Completed, Threw, TimedOut };

template<typename T> struct Awaited {
    Outcome outcome = Outcome::TimedOut;
    // The task's value (for Task<void>: a placeholder bool).
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    QString error; // the text of what it threw
    qint64 elapsedMs = 0;

    bool completed() const { return outcome == Outcome::Completed; }
    bool threw() const { return outcome == Outcome::Threw; }
    QString describe() const {
        switch (outcome) {
        case Outcome::Completed:
            return QStringLiteral("completed after %1 ms").arg(elapsedMs);
        case Outcome::Threw:
            return QStringLiteral("threw \"%1\" after %2 ms").arg(error).arg(elapsedMs);
        case Outcome::TimedOut:
            break;
        }
        return QStringLiteral("did not end within %1 ms").arg(elapsedMs);
    }
};

namespace detail {

template<typename T> struct Shared {
    Awaited<T> result;
    bool done = false;
    QPointer<QEventLoop> loop;
};

inline QString textOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TextError &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an exception that is not a std::exception");
    }
}

// Holds its own copy of the shared state, so that a task that ends after the limit writes
// into memory that is still alive.
template<typename T> QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Shared<T>> shared) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            shared->result.value = true;
        } else {
            shared->result.value = co_await task;
        }
        shared->result.outcome = Outcome::Completed;
    } catch (...) {
        shared->result.outcome = Outcome::Threw;
        shared->result.error = textOf(std::current_exception());
    }
    shared->done = true;
    if (shared->loop) {
        shared->loop->quit();
    }
}

} // namespace detail

// Awaits task in a local event loop for at most limit.
template<typename T>
Awaited<T> await(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto shared = std::make_shared<detail::Shared<T>>();
    QEventLoop loop;
    shared->loop = &loop;
    QElapsedTimer clock;
    clock.start();
    detail::drive<T>(std::move(task), shared);
    if (!shared->done) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    Awaited<T> result = shared->result;
    result.elapsedMs = clock.elapsed();
    if (!shared->done) {
        result.outcome = Outcome::TimedOut;
    }
    return result;
}

} // namespace coro_test
