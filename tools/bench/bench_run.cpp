// The process and decoding benchmarks, on the platform and services libraries:
//   bench_run spawn N       N alternating rounds of one run() of `printf 0123456789` and one
//                           posix_spawn + wait of the same program; prints each round's times
//   bench_run decode N      N alternating rounds on 64 MiB: memcpy, decodeOutput (UTF-8 and
//                           UTF-16LE), the distribution-list clean-up
//   bench_run stream-run | stream-started
//                           a tool writing 200 MB to standard output, read through run() or
//                           through StartedProcess with the chunks dropped: the longest gap of
//                           a 16 ms timer on this (UI) thread and the peak extra memory
// Each result is printed as "bench NAME VALUE".

#include "platform/process.h"
#include "platform/run.h"
#include "services/clock_check_service.h"
#include "services/wsl_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

void report(const char *name, double value) {
    std::printf("bench %s %.3f\n", name, value);
    std::fflush(stdout);
}

qint64 statusKiB(const char *key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

double spawnAndWait(const char *path) {
    QElapsedTimer timer;
    timer.start();
    int out[2];
    if (pipe(out) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char program[] = "printf";
    char text[] = "0123456789";
    char *argv[] = {program, text, nullptr};
    pid_t pid = 0;
    posix_spawn(&pid, path, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char buffer[64];
    while (read(out[0], buffer, sizeof buffer) > 0) {
    }
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return double(timer.nsecsElapsed()) / 1e6;
}

double oneRun() {
    QElapsedTimer timer;
    timer.start();
    const QStringList args{QStringLiteral("0123456789")};
    const CommandResult result = QCoro::waitFor(platform::run(QStringLiteral("printf"), args));
    if (result.standardOutput != QStringLiteral("0123456789")) {
        std::fprintf(stderr, "bench: run() gave other output\n");
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

void spawn(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        report("run-ms", oneRun());
        report("posix-spawn-ms", spawnAndWait("/usr/bin/printf"));
    }
}

template<typename F> double timed(F &&f) {
    QElapsedTimer timer;
    timer.start();
    f();
    return double(timer.nsecsElapsed()) / 1e6;
}

void decode(int rounds) {
    const qsizetype size = 64 * 1024 * 1024;
    // A listing's worth of text, repeated: names on lines with Windows line ends.
    QByteArray utf8;
    const QByteArray line = "Ubuntu-24.04\r\n";
    while (utf8.size() < size) {
        utf8 += line;
    }
    utf8.truncate(size - size % line.size());
    QByteArray utf16;
    utf16.reserve(utf8.size() * 2);
    for (const char c : utf8) {
        utf16 += c;
        utf16 += '\0';
    }
    utf16.truncate(size);
    const QString listing = QString::fromUtf8(utf8);
    QByteArray copy(size, '\0');
    for (int i = 0; i < rounds; ++i) {
        report("memcpy-ms",
               timed([&] { std::memcpy(copy.data(), utf8.constData(), size_t(utf8.size())); }));
        // a Linux program's UTF-8, and one of wsl's UTF-16LE listings
        report("decode-utf8-ms", timed([&] {
                   (void)platform::decodeWslOutput(utf8, platform::Decoding::WslLinux,
                                                   platform::WslEncoding::Utf16le);
               }));
        report("decode-utf16-ms", timed([&] {
                   (void)platform::decodeWslOutput(utf16, platform::Decoding::WslMessage,
                                                   platform::WslEncoding::Utf16le);
               }));
        report("listing-ms", timed([&] { (void)WSLService::parseDistributionList(listing); }));
    }
}

void stream(bool throughRun) {
    const QStringList args{QStringLiteral("-c"), QStringLiteral("200000000"),
                           QStringLiteral("/dev/zero")};
    const qint64 before = statusKiB("VmRSS:");
    QElapsedTimer sinceTick;
    double longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = qMax(longestGap, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });
    QElapsedTimer total;
    total.start();
    sinceTick.start();
    ticker.start(16);
    if (throughRun) {
        const CommandResult result = QCoro::waitFor(platform::run(QStringLiteral("head"), args));
        report("output-chars", double(result.standardOutput.size()));
    } else {
        const auto process = platform::StartedProcess::start(QStringLiteral("head"), args);
        qint64 bytes = 0;
        QObject::connect(process.get(), &platform::StartedProcess::standardOutputChunk,
                         process.get(),
                         [&bytes](const QByteArray &chunk) { bytes += chunk.size(); });
        (void)QCoro::waitFor(process->exited());
        report("output-bytes", double(bytes));
    }
    ticker.stop();
    report("total-ms", double(total.nsecsElapsed()) / 1e6);
    // the timer's period itself is not a stall
    report("longest-gap-ms", longestGap);
    report("peak-extra-mib", double(statusKiB("VmHWM:") - before) / 1024.0);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication application(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 7;
    if (mode == "spawn") {
        spawn(rounds);
    } else if (mode == "decode") {
        decode(rounds);
    } else if (mode == "stream-run" || mode == "stream-started") {
        stream(mode == "stream-run");
    } else {
        std::fprintf(stderr,
                     "usage: bench_run spawn|decode [ROUNDS] | stream-run | stream-started\n");
        return 2;
    }
    return 0;
}
