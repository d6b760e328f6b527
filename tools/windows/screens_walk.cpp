// The deployed Windows program's screens, opened one after the other in its own window under Wine
// (tools/windows/gui.sh, step "screens"): the welcome screen, the set-up wizard, the control
// panel with its price dialog and the backup through Windows' own folder picker, and the
// Diagnostics screen with Copy and Save (Windows' own save dialog).
// Each screen must load (a QML module or plugin left out of the deployment leaves it blank and
// makes Qt warn), and a picture of each is saved into the folder given as the first argument.
// Every message of Qt's is printed; one that tells of a module, plugin or QML file that did not
// load fails the walk. Qt Test is not part of the Windows GUI toolchain, so the walk drives the
// window through the items' own signals and waits for each state with its own bound.

#include "app/application.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <windows.h>

#include <cstdio>
#include <functional>

Q_IMPORT_QML_PLUGIN(Orvane_GridloomPlugin)

namespace {

QStringList failures;
QtMessageHandler previousHandler = nullptr;

// Qt's messages: printed, and those that tell of something not loaded kept as failures.
void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    std::fprintf(stderr, "qt: %s\n", qPrintable(message));
    std::fflush(stderr);
    const bool loadFailure = message.contains(QStringLiteral("is not installed")) ||
                             message.contains(QStringLiteral("not found")) ||
                             message.contains(QStringLiteral(".qml:")) ||
                             message.contains(QStringLiteral("Could not load")) ||
                             message.contains(QStringLiteral("Cannot load"));
    if (type != QtDebugMsg && type != QtInfoMsg && loadFailure) {
        failures << message;
    }
    if (previousHandler) {
        previousHandler(type, context, message);
    }
}

void say(const QString &text) {
    std::printf("screens: %s\n", qPrintable(text));
    std::fflush(stdout);
}

QQuickItem *findItem(QQuickItem *root, const QString &name) {
    if (!root) {
        return nullptr;
    }
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

bool shown(QQuickItem *item) {
    for (QQuickItem *at = item; at; at = at->parentItem()) {
        if (!at->isVisible() || at->opacity() <= 0.0) {
            return false;
        }
    }
    return item != nullptr;
}

// The native dialog that Qt Quick Dialogs shows on Windows: the top-level window of the dialog
// class, and its title.
HWND nativeDialog() {
    return FindWindowW(L"#32770", nullptr);
}
QString windowTitle(HWND window) {
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 255);
    return QString::fromWCharArray(title);
}

// The dialog's child windows, as "class id text" lines.
QStringList childWindows(HWND dialog) {
    QStringList children;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM list) -> BOOL {
            wchar_t name[256] = {};
            wchar_t text[256] = {};
            GetClassNameW(child, name, 255);
            GetWindowTextW(child, text, 255);
            reinterpret_cast<QStringList *>(list)->append(QStringLiteral("%1 %2 %3")
                                                              .arg(QString::fromWCharArray(name))
                                                              .arg(GetDlgCtrlID(child))
                                                              .arg(QString::fromWCharArray(text)));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    return children;
}

struct Walk {
    QQmlApplicationEngine &engine;
    QQuickWindow *window = nullptr;
    QString shots;

    // Runs the events until the condition holds; false after ms.
    bool waitFor(const std::function<bool()> &condition, int ms, const QString &what) {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > ms) {
                failures << QStringLiteral("gave up waiting for %1").arg(what);
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            50);
        }
        return true;
    }
    QQuickItem *item(const QString &name) const { return findItem(window->contentItem(), name); }
    QQuickItem *top() const {
        QObject *stack = item(QStringLiteral("screenStack"));
        return stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
    }
    // The screen on top once its transition has ended.
    bool onTop(const QString &name) const {
        QObject *stack = item(QStringLiteral("screenStack"));
        return top() && top()->objectName() == name && !stack->property("busy").toBool();
    }
    // Runs JavaScript in the main window's scope (its ids: app, stack).
    void run(const QString &script) {
        QQmlExpression expression(qmlContext(window), window, script);
        expression.evaluate();
        if (expression.hasError()) {
            failures << expression.error().toString();
        }
    }
    void click(const QString &name) {
        QQuickItem *button = item(name);
        if (!button || !button->isEnabled()) {
            failures << QStringLiteral("no enabled %1").arg(name);
            return;
        }
        QMetaObject::invokeMethod(button, "clicked");
        say(QStringLiteral("clicked %1").arg(name));
    }
    bool shot(const QString &name) {
        // The picture once the scene has been drawn again.
        const QString path = QDir(shots).filePath(name);
        if (!window->grabWindow().save(path)) {
            failures << QStringLiteral("could not save %1").arg(path);
            return false;
        }
        say(QStringLiteral("saved %1").arg(path));
        return true;
    }
    bool screen(const QString &name, const QString &open, const QString &firstItem) {
        if (!open.isEmpty()) {
            run(open);
        }
        if (!waitFor([&] { return onTop(name) && shown(item(firstItem)); }, 30000,
                     QStringLiteral("%1 with %2").arg(name, firstItem))) {
            return false;
        }
        say(QStringLiteral("%1 shows %2").arg(name, firstItem));
        return true;
    }
    // Opens the Qt Quick dialog, waits for Windows' own dialog to show, types path into its
    // name box and presses its OK button; true once the Qt Quick dialog has closed.
    bool choose(QObject *dialog, const QString &path, const QString &what) {
        QMetaObject::invokeMethod(dialog, "open");
        HWND native = nullptr;
        if (!waitFor(
                [&] {
                    native = nativeDialog();
                    return native != nullptr && IsWindowVisible(native) &&
                           !childWindows(native).isEmpty();
                },
                20000, QStringLiteral("Windows' own %1").arg(what))) {
            return false;
        }
        say(QStringLiteral("Windows' own %1 opened, titled \"%2\"").arg(what, windowTitle(native)));
        SetDlgItemTextW(native, 1152, reinterpret_cast<const wchar_t *>(path.utf16()));
        PostMessageW(native, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(native, IDOK)));
        return waitFor([&] { return !dialog->property("visible").toBool(); }, 10000,
                       QStringLiteral("the %1 to close").arg(what));
    }
    int walk();
};

int Walk::walk() {
    if (!waitFor([&] { return !engine.rootObjects().isEmpty(); }, 60000,
                 QStringLiteral("the window"))) {
        return 1;
    }
    window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window) {
        failures << QStringLiteral("the root object is no window");
        return 1;
    }
    // The welcome screen on a fresh PC: its probes answered, the "Setup" button.
    if (!screen(QStringLiteral("welcomeScreen"), {}, QStringLiteral("setupButton")) ||
        !shot(QStringLiteral("windows-welcome.png"))) {
        return 1;
    }
    // "Setup": the wizard, its first step under way or answered.
    click(QStringLiteral("setupButton"));
    if (!screen(QStringLiteral("setupScreen"), {}, QStringLiteral("stepRow0")) ||
        !shot(QStringLiteral("windows-setup.png"))) {
        return 1;
    }
    // The elevation prompt declined (gui.sh's simulated PowerShell answers as Start-Process
    // does then): the first step fails and says so (the Diagnostics screen shows why, below).
    const auto declined = [&] {
        QQuickItem *error = item(QStringLiteral("errorBox"));
        return shown(error) && error->property("text").toString().contains(
                                   QStringLiteral("Failed to check Windows features"));
    };
    if (!waitFor(declined, 60000, QStringLiteral("the declined elevation's error")) ||
        !shot(QStringLiteral("windows-setup-declined.png"))) {
        return 1;
    }
    say(QStringLiteral("the first step failed: %1")
            .arg(item(QStringLiteral("errorBox"))->property("text").toString()));
    run(QStringLiteral("stack.pop()"));
    if (!screen(QStringLiteral("welcomeScreen"), {}, QStringLiteral("setupButton"))) {
        return 1;
    }
    // The control panel, its first status read, then its price dialog.
    if (!screen(QStringLiteral("gridLoomScreen"),
                QStringLiteral("stack.push(app.gridLoomScreenUrl)"),
                QStringLiteral("startStopButton")) ||
        !waitFor([&] { return item(QStringLiteral("startStopButton"))->isEnabled(); }, 60000,
                 QStringLiteral("the panel's first status")) ||
        !shot(QStringLiteral("windows-panel.png"))) {
        return 1;
    }
    QObject *priceDialog = top()->findChild<QObject *>(QStringLiteral("priceDialog"));
    if (!priceDialog) {
        failures << QStringLiteral("the control panel has no price dialog");
        return 1;
    }
    click(QStringLiteral("setPriceButton"));
    // Shown once its opening transition has ended.
    if (!waitFor(
            [&] {
                return priceDialog->property("opened").toBool() &&
                       shown(item(QStringLiteral("priceField")));
            },
            10000, QStringLiteral("the price dialog")) ||
        !shot(QStringLiteral("windows-price-dialog.png"))) {
        return 1;
    }
    say(QStringLiteral("the price dialog shows"));
    click(QStringLiteral("priceCancelButton"));
    if (!waitFor([&] { return !shown(item(QStringLiteral("priceField"))); }, 10000,
                 QStringLiteral("the price dialog to close"))) {
        return 1;
    }
    QObject *panel = top()->property("controller").value<QObject *>();
    // The backup's folder picker: Windows' own dialog.
    QObject *folderDialog = top()->findChild<QObject *>(QStringLiteral("backupFolderDialog"));
    if (!folderDialog) {
        failures << QStringLiteral("the control panel has no backup folder dialog");
        return 1;
    }
    // A folder typed into its name box, then "Open": the dialog hands that folder to the backup.
    const QString folder =
        QDir::toNativeSeparators(QDir::temp().filePath(QStringLiteral("wallet")));
    QDir().mkpath(folder);
    if (!choose(folderDialog, folder, QStringLiteral("folder picker"))) {
        return 1;
    }
    const QUrl chosen = folderDialog->property("selectedFolder").toUrl();
    say(QStringLiteral("the native folder picker closed with %1").arg(chosen.toString()));
    if (QDir::toNativeSeparators(chosen.toLocalFile()).compare(folder, Qt::CaseInsensitive) != 0) {
        failures
            << QStringLiteral("the folder picker chose %1, not %2").arg(chosen.toString(), folder);
        return 1;
    }
    // The backup's answer: its confirmation, or its error on this PC without a node.
    if (!waitFor(
            [&] {
                return shown(item(QStringLiteral("notificationBar"))) ||
                       (shown(item(QStringLiteral("errorBox"))) &&
                        panel->property("errorMessage")
                            .toString()
                            .contains(QStringLiteral("backing up wallet")));
            },
            30000, QStringLiteral("the backup's answer")) ||
        !shot(QStringLiteral("windows-backup.png"))) {
        return 1;
    }
    say(QStringLiteral("the backup answered: %1").arg(panel->property("errorMessage").toString()));
    // Start at logon: the file in the user's Startup folder under %APPDATA%, then gone again.
    // (Its button shows only once the node is signed in; the walk calls what it calls. The
    // status read after each, which fails on this PC without WSL, is not waited for.)
    const QString startupFile = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA")) +
                                QStringLiteral("/Microsoft/Windows/Start Menu/Programs/Startup/"
                                               "gridloom.bat");
    QMetaObject::invokeMethod(panel, "enableStartup");
    if (!waitFor([&] { return QFileInfo(startupFile).size() > 0; }, 20000,
                 QStringLiteral("the start-at-logon file %1").arg(startupFile))) {
        return 1;
    }
    say(QStringLiteral("start at logon: %1 written").arg(startupFile));
    QMetaObject::invokeMethod(panel, "disableStartup");
    if (!waitFor([&] { return !QFileInfo::exists(startupFile); }, 20000,
                 QStringLiteral("the start-at-logon file to go"))) {
        return 1;
    }
    say(QStringLiteral("start at logon: %1 removed").arg(startupFile));
    // Support: the "mailto" URL handed to the program registered for it (gui.sh registers the
    // simulated host's mail program, which records how it was started).
    QFile hostLog(QDir::fromNativeSeparators(qEnvironmentVariable("ORVANE_SIM_STATE")) +
                  QStringLiteral("/log.jsonl"));
    const auto mailStarted = [&] {
        if (!hostLog.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QByteArray log = hostLog.readAll();
        hostLog.close();
        return log.contains("\"tool\":\"mailclient\"") &&
               log.contains("\"args\":[\"mailto:" +
                            panel->property("supportEmail").toString().toUtf8() + '?');
    };
    click(QStringLiteral("supportButton"));
    if (!waitFor(mailStarted, 20000, QStringLiteral("the mail program with a mailto URL"))) {
        return 1;
    }
    say(QStringLiteral("Support started the registered mail program with the mailto URL"));
    run(QStringLiteral("stack.pop()"));
    // The Diagnostics screen, and Copy: the text on the clipboard.
    if (!screen(QStringLiteral("diagnosticsScreen"), QStringLiteral("app.openDiagnostics(0)"),
                QStringLiteral("copyDiagnosticsButton"))) {
        return 1;
    }
    // The log under the user's local application data, as Windows names it.
    const QString logFile =
        top()->property("controller").value<QObject *>()->property("logFilePath").toString();
    const QString logFolder = QDir::toNativeSeparators(
        qEnvironmentVariable("LOCALAPPDATA") + QStringLiteral("/Orvane Gridloom Setup/logs/"));
    if (!QDir::toNativeSeparators(logFile).startsWith(logFolder, Qt::CaseInsensitive) ||
        !QFileInfo::exists(logFile)) {
        failures << QStringLiteral("the log file %1 is not in %2").arg(logFile, logFolder);
        return 1;
    }
    say(QStringLiteral("the log file is %1").arg(logFile));
    // Copy once the summary's facts are all gathered (they are asked for as the screen opens).
    QObject *diagnostics = top()->property("controller").value<QObject *>();
    if (!waitFor([&] { return diagnostics->property("summaryComplete").toBool(); }, 60000,
                 QStringLiteral("the Diagnostics summary"))) {
        return 1;
    }
    QGuiApplication::clipboard()->clear();
    click(QStringLiteral("copyDiagnosticsButton"));
    if (!waitFor([] { return !QGuiApplication::clipboard()->text().isEmpty(); }, 10000,
                 QStringLiteral("the copied diagnostics on the clipboard")) ||
        !shot(QStringLiteral("windows-diagnostics.png"))) {
        return 1;
    }
    say(QStringLiteral("Copy put %1 characters on the clipboard")
            .arg(QGuiApplication::clipboard()->text().size()));
    // The features launch's record holds what PowerShell said of the declined prompt.
    if (!QGuiApplication::clipboard()->text().contains(
            QStringLiteral("The operation was canceled by the user."))) {
        failures << QStringLiteral("the diagnostics do not show the declined elevation prompt");
        return 1;
    }
    say(QStringLiteral("the diagnostics show the declined elevation prompt"));
    // Save: Windows' own save dialog, then the file holds what Copy copied.
    const QString saved =
        QDir::toNativeSeparators(QDir::temp().filePath(QStringLiteral("diagnostics.txt")));
    QFile::remove(saved);
    QObject *saveDialog = top()->findChild<QObject *>(QStringLiteral("saveDiagnosticsDialog"));
    if (!saveDialog) {
        failures << QStringLiteral("the Diagnostics screen has no save dialog");
        return 1;
    }
    if (!choose(saveDialog, saved, QStringLiteral("save dialog")) ||
        !waitFor([&] { return QFileInfo(saved).size() > 0; }, 10000,
                 QStringLiteral("the saved diagnostics in %1").arg(saved))) {
        return 1;
    }
    // The same summary in both, but for its first line, which tells the second when each was
    // gathered, and its "Last ..." lines (the clock's checks and the status go on meanwhile).
    const auto body = [](const QString &text) {
        QStringList lines = text.section(QStringLiteral("\n\n"), 0, 0).split(QLatin1Char('\n'));
        lines.removeFirst();
        lines.removeIf(
            [](const QString &line) { return line.startsWith(QStringLiteral("Last ")); });
        return lines;
    };
    QFile file(saved);
    if (!file.open(QIODevice::ReadOnly) || body(QGuiApplication::clipboard()->text()).size() < 3 ||
        body(QString::fromUtf8(file.readAll())) != body(QGuiApplication::clipboard()->text())) {
        QFile copied(saved + QStringLiteral(".copied"));
        if (copied.open(QIODevice::WriteOnly)) {
            copied.write(QGuiApplication::clipboard()->text().toUtf8());
        }
        failures << QStringLiteral("%1 does not hold the summary that Copy copied (%2.copied)")
                        .arg(saved, saved);
        return 1;
    }
    say(QStringLiteral("Save wrote the summary that Copy copied to %1").arg(saved));
    return failures.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[]) {
    previousHandler = qInstallMessageHandler(onMessage);
    const QString shots = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    return application::run(argc, argv, [shots](QQmlApplicationEngine &engine) {
        QTimer::singleShot(0, &engine, [&engine, shots] {
            Walk walk{engine, nullptr, shots};
            int code = walk.walk();
            for (const QString &failure : failures) {
                say(QStringLiteral("FAILED: %1").arg(failure));
                code = 1;
            }
            say(code == 0 ? QStringLiteral("every screen opened") : QStringLiteral("failed"));
            QCoreApplication::exit(code);
        });
    });
}
