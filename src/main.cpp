/*
 * Hardens the library search before any Qt application object exists, then runs the application.
 */
#include "app/application.h"
#include "platform/library_search.h"

#include <QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Orvane_GridloomPlugin)

int main(int argc, char *argv[]) {
    platform::hardenLibrarySearch();
    return application::run(argc, argv);
}
