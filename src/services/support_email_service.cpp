#include "support_email_service.h"

#include <QByteArray>

#ifndef ORVANE_SUPPORT_EMAIL
#error "ORVANE_SUPPORT_EMAIL (the support e-mail address) is set by the build"
#endif

QString SupportEmailService::address() {
    return QStringLiteral(ORVANE_SUPPORT_EMAIL);
}

QUrl SupportEmailService::url() {
    const QString query = QStringLiteral(
        "subject=[GRIDLOOM-SUPPORT] ReplaceTitleHere &body=GridLoom Windows App Version:%0A%0A "
        "GridLoom Linux CLI Version:%0A%0A Operating System:%0A%0ADescription of "
        "Issue:%0A%0ASteps to Reproduce:%0A%0AExpected Behavior:%0A%0AActual "
        "Behavior:%0A%0AAdditional Information:");
    // Blanks and brackets may not stand in a query as they are; the %0A line feeds are already
    // encoded and stay as they are.
    QByteArray encoded;
    for (const char c : query.toUtf8()) {
        if (c == ' ' || c == '[' || c == ']') {
            encoded += '%' + QByteArray::number(uchar(c), 16).toUpper().rightJustified(2, '0');
        } else {
            encoded += c;
        }
    }
    return QUrl::fromEncoded("mailto:" + address().toUtf8() + '?' + encoded, QUrl::StrictMode);
}
