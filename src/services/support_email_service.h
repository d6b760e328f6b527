#pragma once

#include <QString>
#include <QUrl>

// The pre-filled e-mail to support that the control panel's "Support" action opens: the
// address, a fixed value of the build, and the "mailto" URL with the subject and the body
// template.
class SupportEmailService {
public:
    SupportEmailService() = delete;

    // The support e-mail address.
    static QString address();
    // The "mailto" URL: the address as its path, the subject and the body template in its query.
    static QUrl url();
};
