#include "library_search.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace platform {

void hardenLibrarySearch() {
#ifdef Q_OS_WIN
    // An empty text takes the working folder out of the search order.
    SetDllDirectoryW(L"");
#endif
}

} // namespace platform
