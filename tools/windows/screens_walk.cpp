// The deployed Windows program's screens, opened one after the other in its own window under Wine
// (tools/windows/gui.sh, step "screens"): the welcome screen, the set-up wizard, the control
// panel with its price dialog and the backup through Windows' own folder picker, and the
// Diagnostics screen with Copy and Save (Windows' own save dialog); then the welcome screen on
// each kind of PC, the wizard through a restart to the control panel, the node's start, its
// update and start at logon.
// Each screen must load (a QML module or plugin left out of the deployment leaves it blank and
// makes Qt warn), and a picture of each is saved into the folder given as the first argument.
// The second names the answers file (tools/windows/screens_answers.json): the simulated PCs,
// whose tables of answers the walk writes into the simulated host's state.json as it goes, and
// the commands that the set-up, the start and the update must run, checked in the order that the
// simulated host logged them.
// Every message of Qt's is printed; one that tells of a module, plugin or QML file that did not
// load fails the walk. The walk drives the window through the items' own signals and waits for
// each state with its own bound.

#include "app/application.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <windows.h>

#include <algorithm>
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
    // screens_answers.json: the simulated PCs' answers, and the commands expected of each run.
    QJsonObject answers;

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
    // Runs JavaScript in the main window's scope (its ids: app, stack); its value.
    QVariant run(const QString &script) {
        QQmlExpression expression(qmlContext(window), window, script);
        const QVariant value = expression.evaluate();
        if (expression.hasError()) {
            failures << expression.error().toString();
        }
        return value;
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
    int welcomeStates();
    int throughARestart();
    int startAndUpdate();

    // The simulated host's state folder, in Windows' form.
    static QString stateFolder() {
        return QDir::fromNativeSeparators(qEnvironmentVariable("ORVANE_SIM_STATE"));
    }
    // The simulated PC becomes the one that the answers file names: its table of answers is
    // written whole into state.json (replaced in one move, so that no tool reads half of it).
    bool becomePc(const QString &name) {
        const QJsonValue table = answers.value(QStringLiteral("answers")).toObject().value(name);
        if (!table.isArray()) {
            failures << QStringLiteral("no answers named %1").arg(name);
            return false;
        }
        QSaveFile file(stateFolder() + QStringLiteral("/state.json"));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QJsonDocument(QJsonObject{{QStringLiteral("answers"), table}}).toJson()) <
                0 ||
            !file.commit()) {
            failures << QStringLiteral("could not write the answers %1").arg(name);
            return false;
        }
        say(QStringLiteral("the simulated PC: %1").arg(name));
        return true;
    }
    // Every invocation that the Windows side logged, oldest first, as "tool argument..." lists.
    static QList<QStringList> invocations() {
        QList<QStringList> logged;
        QFile log(stateFolder() + QStringLiteral("/log.jsonl"));
        if (!log.open(QIODevice::ReadOnly)) {
            return logged;
        }
        for (const QByteArray &line : log.readAll().split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.isEmpty()) {
                continue;
            }
            QStringList invocation{entry.value(QStringLiteral("tool")).toString()};
            for (const QJsonValue &arg : entry.value(QStringLiteral("args")).toArray()) {
                invocation << arg.toString();
            }
            logged << invocation;
        }
        return logged;
    }
    // Whether the commands logged from index from on hold the commands that the answers file
    // names for what, in that order, with nothing between them but those it names "besides";
    // after the last of them anything may follow. Says which command broke the order.
    bool ranInOrder(const QString &what, qsizetype from) {
        const QJsonObject commands =
            answers.value(QStringLiteral("commands")).toObject().value(what).toObject();
        // The user's temporary folder as WSL names it: /mnt/<drive>/...
        const QString temp = QDir::tempPath();
        const QString wslTemp = QStringLiteral("/mnt/") + temp.at(0).toLower() + temp.mid(2);
        const auto list = [&](const QString &key) {
            QList<QStringList> rows;
            for (const QJsonValue &row : commands.value(key).toArray()) {
                QStringList words;
                for (const QJsonValue &word : row.toArray()) {
                    words << word.toString().replace(QStringLiteral("{temp}"), wslTemp);
                }
                rows << words;
            }
            return rows;
        };
        const auto same = [](const QStringList &expected, const QStringList &ran) {
            if (expected.size() != ran.size()) {
                return false;
            }
            for (qsizetype i = 0; i < expected.size(); ++i) {
                if (expected.at(i) != QStringLiteral("...") && expected.at(i) != ran.at(i)) {
                    return false;
                }
            }
            return true;
        };
        const QList<QStringList> expected = list(QStringLiteral("ran"));
        const QList<QStringList> besides = list(QStringLiteral("besides"));
        const QList<QStringList> logged = invocations().mid(from);
        qsizetype next = 0;
        for (const QStringList &ran : logged) {
            if (next == expected.size()) {
                break;
            }
            if (same(expected.at(next), ran)) {
                ++next;
                continue;
            }
            if (std::none_of(besides.cbegin(), besides.cend(),
                             [&](const QStringList &row) { return same(row, ran); })) {
                failures << QStringLiteral("%1: \"%2\" ran where \"%3\" was due")
                                .arg(what, ran.join(QLatin1Char(' ')),
                                     expected.at(next).join(QLatin1Char(' ')));
                return false;
            }
        }
        if (expected.isEmpty() || next < expected.size()) {
            failures << QStringLiteral("%1: \"%2\" did not run (%3 commands logged)")
                            .arg(what, expected.isEmpty()
                                           ? QStringLiteral("(nothing expected)")
                                           : expected.at(next).join(QLatin1Char(' ')))
                            .arg(logged.size());
            return false;
        }
        say(QStringLiteral("%1: its %2 commands ran in order").arg(what).arg(expected.size()));
        return true;
    }
    // The welcome screen made afresh, as when the program starts on this PC, once its transition
    // has ended.
    bool newWelcomeScreen() {
        QQuickItem *before = top();
        run(QStringLiteral("stack.replace(null, Qt.resolvedUrl(\"../screens/WelcomeScreen.qml\"), "
                           "{ setupScreenUrl: app.setupScreenUrl, "
                           "gridLoomScreenUrl: app.gridLoomScreenUrl })"));
        return waitFor([&] { return top() != before && onTop(QStringLiteral("welcomeScreen")); },
                       30000, QStringLiteral("a new welcome screen"));
    }
    // What the welcome screen shows once its probes have answered: the items shown (the others
    // of its main area hidden), with the texts given, and the "Start" button enabled or not. It
    // must still show that a second later, so that a probe answering late cannot slip by.
    bool welcomeShows(const QString &state, const QStringList &shownItems,
                      const QHash<QString, QString> &texts, bool startEnabled = true) {
        static const QStringList all{
            QStringLiteral("setupButton"),     QStringLiteral("wslCaution"),
            QStringLiteral("startButton"),     QStringLiteral("cornerSetupButton"),
            QStringLiteral("mirroredWarning"), QStringLiteral("errorText"),
            QStringLiteral("probeSpinner")};
        const auto holds = [&] {
            for (const QString &name : all) {
                if (shown(item(name)) != shownItems.contains(name)) {
                    return false;
                }
            }
            for (auto text = texts.cbegin(); text != texts.cend(); ++text) {
                if (item(text.key())->property("text").toString() != text.value()) {
                    return false;
                }
            }
            return !shownItems.contains(QStringLiteral("startButton")) ||
                   item(QStringLiteral("startButton"))->isEnabled() == startEnabled;
        };
        QStringList seen;
        const auto describe = [&] {
            seen.clear();
            for (const QString &name : all) {
                if (shown(item(name))) {
                    seen << QStringLiteral("%1 \"%2\"%3")
                                .arg(name, item(name)->property("text").toString(),
                                     item(name)->isEnabled() ? QString()
                                                             : QStringLiteral(" (disabled)"));
                }
            }
            return seen.join(QStringLiteral(", "));
        };
        if (!waitFor(holds, 30000, QStringLiteral("the welcome screen %1").arg(state))) {
            failures << QStringLiteral("the welcome screen %1 shows: %2").arg(state, describe());
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        if (!holds()) {
            failures
                << QStringLiteral("the welcome screen %1 changed to: %2").arg(state, describe());
            return false;
        }
        say(QStringLiteral("the welcome screen %1 shows %2").arg(state, describe()));
        return true;
    }
    // The statuses of the wizard's steps, e.g. "completed,inProgress,pending,pending,pending".
    QString stepStatuses() {
        return run(QStringLiteral("stack.currentItem.controller.steps"
                                  ".map(step => step.statusName).join(\",\")"))
            .toString();
    }
};

namespace texts {
const QString setup = QStringLiteral("Setup");
const QString start = QStringLiteral("Start");
const QString caution = QStringLiteral(
    "This setup process may make changes to your Windows Subsystem for Linux 2 environment. \n "
    "Please ensure you have backed up your existing installation before proceeding.");
const QString mirrored = QStringLiteral(
    "GridLoom is incompatible with networkingMode=mirrored in your .wslconfig file. Please remove "
    "or change that setting and restart WSL before starting.");
const QString restart = QStringLiteral(
    "Windows features have been enabled. Please restart your PC and run this setup again.");
} // namespace texts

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
    // The welcome screen on a fresh PC: its probes answered, the "Setup" button alone.
    if (!screen(QStringLiteral("welcomeScreen"), {}, QStringLiteral("setupButton")) ||
        !welcomeShows(QStringLiteral("on a fresh PC"), {QStringLiteral("setupButton")},
                      {{QStringLiteral("setupButton"), texts::setup}}) ||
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
    run(QStringLiteral("stack.pop()"));
    if (!screen(QStringLiteral("welcomeScreen"), {}, QStringLiteral("setupButton")) ||
        welcomeStates() != 0 || throughARestart() != 0 || startAndUpdate() != 0) {
        return 1;
    }
    return failures.isEmpty() ? 0 : 1;
}

// The welcome screen on each kind of PC, as the program shows it when it starts there.
int Walk::welcomeStates() {
    const QString setup = QStringLiteral("setupButton");
    const QString caution = QStringLiteral("wslCaution");
    const QString start = QStringLiteral("startButton");
    const QString corner = QStringLiteral("cornerSetupButton");
    const QString warning = QStringLiteral("mirroredWarning");
    // WSL works, the node client is not in its distribution: the caution above "Setup".
    if (!becomePc(QStringLiteral("wslWithoutNodeClient")) || !newWelcomeScreen() ||
        !welcomeShows(QStringLiteral("with WSL but no node client"), {caution, setup},
                      {{caution, texts::caution}, {setup, texts::setup}}) ||
        !shot(QStringLiteral("windows-welcome-wsl-caution.png"))) {
        return 1;
    }
    // WSL answers its status, but the node client's probe fails with wsl's own error (no
    // distribution): read as not installed, the same caution and "Setup", no error.
    if (!becomePc(QStringLiteral("nodeClientProbeFails")) || !newWelcomeScreen() ||
        !welcomeShows(QStringLiteral("whose node-client probe fails in wsl"), {caution, setup},
                      {{caution, texts::caution}, {setup, texts::setup}}) ||
        !shot(QStringLiteral("windows-welcome-probe-error.png"))) {
        return 1;
    }
    // The node client installed: "Start", and "Setup" in the corner.
    if (!becomePc(QStringLiteral("installed")) || !newWelcomeScreen() ||
        !welcomeShows(QStringLiteral("with the node client"), {start, corner},
                      {{start, texts::start}, {corner, texts::setup}}) ||
        !shot(QStringLiteral("windows-welcome-installed.png"))) {
        return 1;
    }
    // ... with mirrored networking in the user's .wslconfig: the warning, "Start" disabled.
    QFile wslConfig(QDir::fromNativeSeparators(qEnvironmentVariable("USERPROFILE")) +
                    QStringLiteral("/.wslconfig"));
    if (!wslConfig.open(QIODevice::WriteOnly) ||
        wslConfig.write("[wsl2]\r\nnetworkingMode=mirrored\r\n") < 0) {
        failures << QStringLiteral("could not write %1").arg(wslConfig.fileName());
        return 1;
    }
    wslConfig.close();
    if (!newWelcomeScreen() ||
        !welcomeShows(QStringLiteral("with mirrored networking"), {start, corner, warning},
                      {{start, texts::start}, {warning, texts::mirrored}}, false) ||
        !shot(QStringLiteral("windows-welcome-mirrored-networking.png"))) {
        return 1;
    }
    // Networking as WSL's default again (the file is rewritten, not removed).
    if (!wslConfig.open(QIODevice::WriteOnly) ||
        wslConfig.write("[wsl2]\r\nnetworkingMode=nat\r\n") < 0) {
        failures << QStringLiteral("could not write %1").arg(wslConfig.fileName());
        return 1;
    }
    wslConfig.close();
    return 0;
}

// The set-up on a fresh PC whose user accepts the elevation prompt: the features enabled, the
// restart notice; then the PC restarted, and the five steps through to the control panel.
int Walk::throughARestart() {
    if (!becomePc(QStringLiteral("beforeRestart")) || !newWelcomeScreen() ||
        !welcomeShows(QStringLiteral("on a fresh PC"), {QStringLiteral("setupButton")},
                      {{QStringLiteral("setupButton"), texts::setup}})) {
        return 1;
    }
    qsizetype from = invocations().size();
    click(QStringLiteral("setupButton"));
    const QString restartDue = QStringLiteral("requiresRestart,pending,pending,pending,pending");
    if (!screen(QStringLiteral("setupScreen"), {}, QStringLiteral("stepRow0")) ||
        !waitFor(
            [&] {
                QQuickItem *error = item(QStringLiteral("errorBox"));
                return shown(error) && error->property("text").toString() == texts::restart &&
                       stepStatuses() == restartDue;
            },
            60000, QStringLiteral("the restart notice")) ||
        !shot(QStringLiteral("windows-setup-restart.png"))) {
        failures << QStringLiteral("the wizard's steps: %1").arg(stepStatuses());
        return 1;
    }
    say(QStringLiteral("the wizard asks for a restart: %1").arg(texts::restart));
    if (!ranInOrder(QStringLiteral("beforeRestart"), from)) {
        return 1;
    }
    // The restart: the program ends, the PC starts afresh (its log with it) with the features
    // enabled, the program starts again and "Setup" is pressed once more.
    run(QStringLiteral("stack.pop()"));
    if (!screen(QStringLiteral("welcomeScreen"), {}, QStringLiteral("setupButton"))) {
        return 1;
    }
    const QString log = stateFolder() + QStringLiteral("/log.jsonl");
    QFile::remove(log + QStringLiteral(".before-restart"));
    if (!QFile::copy(log, log + QStringLiteral(".before-restart")) || !QFile(log).resize(0) ||
        !becomePc(QStringLiteral("afterRestart")) || !newWelcomeScreen() ||
        !welcomeShows(QStringLiteral("after the restart"), {QStringLiteral("setupButton")},
                      {{QStringLiteral("setupButton"), texts::setup}})) {
        failures << QStringLiteral("the restart of the simulated PC");
        return 1;
    }
    from = invocations().size();
    click(QStringLiteral("setupButton"));
    // The fourth step's script runs slowly enough to be pictured under way.
    if (!screen(QStringLiteral("setupScreen"), {}, QStringLiteral("stepRow0")) ||
        !waitFor(
            [&] {
                return stepStatuses() ==
                       QStringLiteral("completed,completed,completed,inProgress,pending");
            },
            60000, QStringLiteral("the wizard's fourth step under way")) ||
        !shot(QStringLiteral("windows-setup-running.png"))) {
        failures << QStringLiteral("the wizard's steps: %1").arg(stepStatuses());
        return 1;
    }
    say(QStringLiteral("the wizard's steps: %1").arg(stepStatuses()));
    // All five done: the control panel takes the wizard's place, and reads the node's status.
    const auto wizardStopped = [&] {
        QQuickItem *error = item(QStringLiteral("errorBox"));
        failures << QStringLiteral("the wizard's steps: %1; its error: %2")
                        .arg(stepStatuses(),
                             shown(error) ? error->property("text").toString() : QString());
        return false;
    };
    if (!(screen(QStringLiteral("gridLoomScreen"), {}, QStringLiteral("startStopButton")) ||
          wizardStopped()) ||
        !waitFor(
            [&] {
                QObject *panel = top()->property("controller").value<QObject *>();
                return panel->property("status").toString() ==
                           QStringLiteral("Node status: stopped") &&
                       item(QStringLiteral("startStopButton"))->isEnabled();
            },
            60000, QStringLiteral("the control panel with the node stopped")) ||
        !shot(QStringLiteral("windows-panel-installed.png"))) {
        return 1;
    }
    say(QStringLiteral("the set-up handed over to the control panel: Node status: stopped"));
    return ranInOrder(QStringLiteral("afterRestart"), from) ? 0 : 1;
}

// The control panel on the PC just set up: the node started (its status then reads
// "connected"), then the node client updated.
int Walk::startAndUpdate() {
    QObject *panel = top()->property("controller").value<QObject *>();
    qsizetype from = invocations().size();
    click(QStringLiteral("startStopButton"));
    const auto connected = [&] {
        return !panel->property("isStarting").toBool() && panel->property("isConnected").toBool() &&
               item(QStringLiteral("statusText"))->property("text").toString() ==
                   QStringLiteral("Node status: connected to the network (price not set)") &&
               item(QStringLiteral("startStopButton"))->property("text").toString() ==
                   QStringLiteral("Stop GridLoom") &&
               shown(item(QStringLiteral("setPriceButton")));
    };
    if (!waitFor(connected, 60000, QStringLiteral("the node connected")) ||
        !shot(QStringLiteral("windows-panel-connected.png"))) {
        failures << QStringLiteral("the panel's error: %1")
                        .arg(panel->property("errorMessage").toString());
        return 1;
    }
    say(QStringLiteral("the node started: %1")
            .arg(item(QStringLiteral("statusText"))->property("text").toString()));
    if (!ranInOrder(QStringLiteral("start"), from)) {
        return 1;
    }
    // Update: its window runs (slowly enough to picture the spinner), then the status again.
    from = invocations().size();
    click(QStringLiteral("updateButton"));
    if (!waitFor(
            [&] {
                return panel->property("isUpdating").toBool() &&
                       shown(item(QStringLiteral("updateSpinner")));
            },
            20000, QStringLiteral("the update under way")) ||
        !shot(QStringLiteral("windows-panel-updating.png"))) {
        return 1;
    }
    say(QStringLiteral("the update runs"));
    if (!waitFor(
            [&] {
                return !panel->property("isUpdating").toBool() &&
                       shown(item(QStringLiteral("updateButton"))) &&
                       panel->property("errorMessage").toString().isEmpty() && connected();
            },
            60000, QStringLiteral("the update's end")) ||
        !ranInOrder(QStringLiteral("update"), from)) {
        failures << QStringLiteral("the panel's error: %1")
                        .arg(panel->property("errorMessage").toString());
        return 1;
    }
    say(QStringLiteral("the update ended; the node still connected"));
    // Start at logon through its button, shown now that the node is signed in: the file in the
    // user's Startup folder under %APPDATA% and the button's other text, then both undone.
    const QString startupFile = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA")) +
                                QStringLiteral("/Microsoft/Windows/Start Menu/Programs/Startup/"
                                               "gridloom.bat");
    const auto startupButtonSays = [&](const QString &text) {
        return item(QStringLiteral("startupButton"))->property("text").toString() == text;
    };
    click(QStringLiteral("startupButton"));
    if (!waitFor(
            [&] {
                return QFileInfo(startupFile).size() > 0 &&
                       startupButtonSays(QStringLiteral("Disable Gridloom on System Startup"));
            },
            20000, QStringLiteral("start at logon through its button")) ||
        !shot(QStringLiteral("windows-panel-startup.png"))) {
        return 1;
    }
    say(QStringLiteral("the start-at-logon button wrote %1").arg(startupFile));
    click(QStringLiteral("startupButton"));
    if (!waitFor(
            [&] {
                return !QFileInfo::exists(startupFile) &&
                       startupButtonSays(QStringLiteral("Run Gridloom on System Startup"));
            },
            20000, QStringLiteral("start at logon undone through its button"))) {
        return 1;
    }
    say(QStringLiteral("the start-at-logon button removed it again"));
    return 0;
}

} // namespace

int main(int argc, char *argv[]) {
    previousHandler = qInstallMessageHandler(onMessage);
    const QString shots = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QFile answersFile(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
    QJsonParseError error{};
    const QJsonObject answers =
        answersFile.open(QIODevice::ReadOnly)
            ? QJsonDocument::fromJson(answersFile.readAll(), &error).object()
            : QJsonObject();
    if (answers.isEmpty()) {
        say(QStringLiteral("FAILED: no answers in \"%1\" (%2)")
                .arg(answersFile.fileName(), error.errorString()));
        return 1;
    }
    return application::run(argc, argv, [shots, answers](QQmlApplicationEngine &engine) {
        QTimer::singleShot(0, &engine, [&engine, shots, answers] {
            Walk walk{engine, nullptr, shots, answers};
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
