/*
 * Gives QML a singleton that opens URLs and tells whether a scheme has a program, and tries out
 * the folder dialog's module at start-up. A failure in either registration is only logged, so the
 * other still runs.
 */
#include "facilities.h"

#include <QDebug>
#include <QDesktopServices>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shlwapi.h>
#endif

namespace platform {

bool UrlLauncher::canOpen(const QUrl &url) const {
    if (!url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
#ifdef Q_OS_WIN
    const std::wstring scheme = url.scheme().toStdWString();
    DWORD size = 0;
    const HRESULT result = AssocQueryStringW(ASSOCF_IS_PROTOCOL, ASSOCSTR_EXECUTABLE,
                                             scheme.c_str(), L"open", nullptr, &size);
    // Without an output buffer the call only reports the length needed and answers S_FALSE, so
    // that counts as found too.
    return result == S_OK || result == S_FALSE;
#else
    // The scheme plays no part here: xdg-open on the search path is enough.
    return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
#endif
}

void UrlLauncher::open(const QUrl &url) const {
    QDesktopServices::openUrl(url);
}

namespace {

void registerFolderPicker(QQmlEngine &engine) {
    // The folder picker is the Quick Dialogs folder dialog (native on Windows); make sure the
    // module is there now rather than when the user first asks for it.
    QQmlComponent probe(&engine);
    // Compiles the text without creating a dialog; a missing module shows up as an error.
    probe.setData("import QtQuick.Dialogs\nFolderDialog {}\n", QUrl());
    if (probe.isError()) {
        qDebug().noquote() << "Could not register the folder picker:"
                           << probe.errorString().trimmed();
    }
}

void registerUrlLauncher(QQmlEngine &engine) {
    // The engine is the parent, so it deletes the launcher.
    auto *launcher = new UrlLauncher(&engine);
    const int id = qmlRegisterSingletonInstance("Orvane.Platform", 1, 0, "UrlLauncher", launcher);
    if (id < 0) {
        qDebug().noquote() << "Could not register the URL launcher: type registration failed";
    }
}

} // namespace

void registerFacilities(QQmlEngine &engine) {
    registerFolderPicker(engine);
    registerUrlLauncher(engine);
}

} // namespace platform
