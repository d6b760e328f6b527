/*
 * Sends an accessibility alert for a non-null item, then emits alerted.
 */
#include "announcer.h"

#include <QAccessible>

void Announcer::alert(QObject *item) {
    if (!item) {
        return;
    }
    QAccessibleEvent event(item, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
    Q_EMIT alerted(item);
}
