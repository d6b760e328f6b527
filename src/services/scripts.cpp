#include "scripts.h"

#include <QFile>

namespace services {

QString scriptResource(const QString &name) {
    QFile file(QStringLiteral(":/scripts/") + name);
    // Built into the program: a missing one is a broken build, not a user's failure.
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("The script %s is missing from the program's resources", qPrintable(name));
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace services
