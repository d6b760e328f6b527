/*
 * Finds the user's name and security identifier, from the Windows API where there is one and from
 * environment variables otherwise. The two lookups share no state and report failure as an empty
 * string.
 */
#include "user.h"

#include "environment.h"

#ifdef Q_OS_WIN
#include <qt_windows.h>

#include <sddl.h>

#include <iterator>
#include <memory>
#endif

namespace platform {

QString userName() {
#ifdef Q_OS_WIN
    wchar_t buffer[257]; // UNLEN + 1
    DWORD size = DWORD(std::size(buffer));
    // For "Ann" the size comes back as 4, so 3 characters are copied. A failed call falls through
    // to the environment variables below.
    if (GetUserNameW(buffer, &size) && size > 0) {
        return QString::fromWCharArray(buffer, int(size) - 1); // size counts the final NUL
    }
#endif
    // USERNAME wins over USER; a variable that is set but empty is passed over.
    for (const char *name : {"USERNAME", "USER"}) {
        if (const auto value = environmentVariable(QString::fromLatin1(name));
            value && !value->isEmpty()) {
            return *value;
        }
    }
    return {};
}

QString userSid() {
#ifdef Q_OS_WIN
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    // Closes the token on every return below.
    const std::unique_ptr<void, decltype(&CloseHandle)> closeToken(token, &CloseHandle);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size); // asks for the size
    if (size == 0) {
        return {};
    }
    const auto buffer = std::make_unique<char[]>(size);
    if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
        return {};
    }
    // The structure points to a SID stored in the same buffer, so the buffer must outlive the
    // conversion.
    const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.get());
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &text)) {
        return {};
    }
    const QString sid = QString::fromWCharArray(text);
    // The text was allocated by Windows and is freed only after QString has copied it.
    LocalFree(text);
    return sid;
#else
    return environmentVariable(QStringLiteral("ORVANE_SIM_USER_SID")).value_or(QString());
#endif
}

} // namespace platform
