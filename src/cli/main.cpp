#include "cli.h"
#include "platform/library_search.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QLocale>
#include <QTimer>

#include <cstdio>

namespace {

void write(FILE *stream, const QString &text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// The services' diagnostic lines belong in the log file, not among a script's output; warnings
// still reach standard error.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (type == QtDebugMsg || type == QtInfoMsg) {
        return;
    }
    write(stderr, message + QLatin1Char('\n'));
}

QCoro::Task<> runAndQuit(cli::Command command) {
    int code = cli::failed;
    try {
        const cli::Outcome outcome =
            co_await cli::run(command, QCoreApplication::applicationFilePath());
        if (command.json) {
            write(stdout,
                  QString::fromUtf8(QJsonDocument(outcome.json).toJson(QJsonDocument::Compact)) +
                      QLatin1Char('\n'));
        } else if (!outcome.lines.isEmpty()) {
            write(stdout, outcome.lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        }
        if (!outcome.error.isEmpty()) {
            write(stderr, outcome.error + QLatin1Char('\n'));
        }
        code = outcome.exitCode;
    } catch (...) {
        write(stderr, QStringLiteral("Unknown error\n"));
    }
    // once the loop has gone round again, so that the operations deleted later are gone
    QTimer::singleShot(0, QCoreApplication::instance(), [code] { QCoreApplication::exit(code); });
}

} // namespace

int main(int argc, char *argv[]) {
    platform::hardenLibrarySearch();
    qInstallMessageHandler(quietMessages);
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvane Gridloom Setup"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    const auto parsed = cli::parse(QCoreApplication::arguments().mid(1));
    if (const QString *error = std::get_if<QString>(&parsed)) {
        write(stderr, *error + QLatin1Char('\n'));
        return cli::badUsage;
    }
    const cli::Command command = std::get<cli::Command>(parsed);
    if (command.help) {
        write(stdout, cli::helpText());
        return cli::done;
    }
    QTimer::singleShot(0, &application, [command] { runAndQuit(command); });
    const int code = QCoreApplication::exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
