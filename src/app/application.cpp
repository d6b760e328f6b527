#include "application.h"

#include "platform/single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

// The components' QML module, which the screens import (linked statically, as the screens' own
// module is by the program).
Q_IMPORT_QML_PLUGIN(Orvane_Gridloom_ComponentsPlugin)

namespace application {

namespace {

// Diagnostic lines of the application.
Q_LOGGING_CATEGORY(lcApp, "orvane.app")

// The folder picker is the Quick Dialogs folder dialog (native on Windows). Tell at start, on the
// debug console, when its module is missing, rather than when the user first asks for it; the
// check only looks for the module and loads nothing.
void checkFolderPicker(const QQmlApplicationEngine &engine) {
    for (const QString &path : engine.importPathList()) {
        QString local = path;
        if (local.startsWith(QLatin1String("qrc:"))) {
            local = local.mid(3);
        }
        if (QFileInfo::exists(local + QStringLiteral("/QtQuick/Dialogs/qmldir"))) {
            return;
        }
    }
    qCDebug(lcApp)
        << "Could not register the folder picker: module QtQuick.Dialogs is not installed";
}

} // namespace

void prepareProcess() {
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // The scene graph packs small images (the icons, the Material shadows) into one texture
    // atlas, by default as large as the screen's width rounded up to a power of two: 4 MiB of
    // memory from the first icon on, where a software renderer keeps it. The icons fit a
    // 256 x 256 atlas many times over; a larger image gets a texture of its own, as it would in
    // a full atlas. The user's own choice stays.
    for (const char *name : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"}) {
        if (!qEnvironmentVariableIsSet(name)) {
            qputenv(name, "256");
        }
    }
}

void configure() {
    QCoreApplication::setApplicationName(QStringLiteral("Orvane Gridloom Setup"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvane Gridloom Setup"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

bool open(QQmlApplicationEngine &engine) {
    // Qt 6.4 does not yet look for QML modules under the resource prefix /qt/qml by itself.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    checkFolderPicker(engine);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Gridloom/app/Main.qml")));
    return !engine.rootObjects().isEmpty();
}

void bringToFrontOnRequest(platform::SingleInstance &instance, QQmlApplicationEngine &engine) {
    QObject::connect(&instance, &platform::SingleInstance::raiseRequested, &engine, [&engine] {
        for (QObject *root : engine.rootObjects()) {
            auto *window = qobject_cast<QWindow *>(root);
            if (!window) {
                continue;
            }
            if (window->windowStates() & Qt::WindowMinimized) {
                window->showNormal();
            } else {
                window->show();
            }
            window->raise();
            window->requestActivate();
            qCInfo(lcApp).nospace() << "Another copy of the program was started: this window "
                                       "came to the front (visible: "
                                    << window->isVisible() << ")";
        }
    });
    instance.listen();
}

int run(int &argc, char **argv, const std::function<void(QQmlApplicationEngine &)> &opened) {
    prepareProcess();
    QGuiApplication guiApplication(argc, argv);
    configure();
    QQmlApplicationEngine engine;
    if (!open(engine)) {
        return 1;
    }
    if (opened) {
        opened(engine);
    }
    return QGuiApplication::exec();
}

} // namespace application
