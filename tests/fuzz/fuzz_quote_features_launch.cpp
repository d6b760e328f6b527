// The features launch for a result file in a folder of any name: the elevated PowerShell must run
// the features script itself and write exactly that result file (see features_launch_route.h).

#include "features_launch_route.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString name = fuzz::text(data, size);
    // A Windows file name: no NUL, none of < > : " / \ | ? * and no control character.
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c)) {
            return -1;
        }
    }
    const QString path =
        QStringLiteral("C:\\Users\\") + name + QStringLiteral("\\wsl_features_output.txt");
    const QString fault = features_route::fault(path);
    FUZZ_CHECK(fault.isEmpty(),
               QStringLiteral("path ") + fuzz::shown(path) + QLatin1Char(' ') + fault);
    return 0;
}
