#include "app/application.h"
#include "platform/library_search.h"
#include "platform/single_instance.h"

#include <QDebug>
#include <QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Orvane_GridloomPlugin)

int main(int argc, char *argv[]) {
    platform::hardenLibrarySearch();
    // One copy of the program for the user: a second one brings the first one's window to the
    // front and ends.
    platform::SingleInstance instance(platform::SingleInstance::nameToClaim());
    if (!instance.isFirst()) {
        const bool asked = instance.askFirstToRaise();
        qInfo().noquote() << (asked ? QStringLiteral("The program runs already: its window was "
                                                     "asked to come to the front")
                                    : QStringLiteral("The program runs already"));
        return 0;
    }
    return application::run(argc, argv, [&instance](QQmlApplicationEngine &engine) {
        application::bringToFrontOnRequest(instance, engine);
    });
}
