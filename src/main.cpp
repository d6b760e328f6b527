#include "app/application.h"

#include <QQmlExtensionPlugin>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

Q_IMPORT_QML_PLUGIN(Orvane_GridloomPlugin)

int main(int argc, char *argv[]) {
#ifdef Q_OS_WIN
    // Libraries load from the program's own folder and Windows' folders, never from the
    // working folder, whatever a shortcut or another program started it in.
    SetDllDirectoryW(L"");
#endif
    return application::run(argc, argv);
}
