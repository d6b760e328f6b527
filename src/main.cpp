#include "app/my_app.h"

#include <QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Orvane_GridloomPlugin)

int main(int argc, char *argv[]) {
    return my_app::run(argc, argv);
}
