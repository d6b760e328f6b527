/*
 * Sends an accessibility alert for an item, but only while assistive technology is active.
 */
#include "announcer.h"

#include <QAccessible>

void Announcer::alert(QObject *item) const {
    if (!item || !QAccessible::isActive()) {
        return;
    }
    QAccessibleEvent event(item, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}
