#include "app/application.h"

#include <QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Orvane_GridloomPlugin)

int main(int argc, char *argv[]) {
    return application::run(argc, argv);
}
