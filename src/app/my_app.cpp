/*
 * Fixes the style, names and locale, then loads the main QML window. prepareProcess() comes before
 * the QGuiApplication, configure() after it, and open() last.
 */
#include "my_app.h"

#include "platform/facilities.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

namespace my_app {

void prepareProcess() {
    // Qt Quick Controls reads its style when the controls are first loaded, so this must precede
    // open().
    QQuickStyle::setStyle(QStringLiteral("Material"));
}

void configure(QGuiApplication &application) {
    application.setApplicationName(QStringLiteral("Orvane Gridloom Setup"));
    application.setApplicationDisplayName(QStringLiteral("Orvane Gridloom Setup"));
    application.setOrganizationName(QStringLiteral("Orvane"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

bool open(QQmlApplicationEngine &engine) {
    // Qt 6.4 does not yet look for QML modules under the resource prefix /qt/qml by itself.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    platform::registerFacilities(engine);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Gridloom/app/Main.qml")));
    // load() returns nothing, so a failed load shows as an empty root list.
    return !engine.rootObjects().isEmpty();
}

} // namespace my_app
