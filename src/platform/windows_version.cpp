/*
 * Puts together one line of text from two Windows sources: the kernel gives the build number, the
 * registry the product name, display version and revision. Each part that is missing is left out
 * or replaced, so the text is never empty.
 */
#include "windows_version.h"

#ifdef Q_OS_WIN
#include <qt_windows.h>

#include <QSettings>
#else
#include <QSysInfo>
#endif

namespace platform {

QString windowsVersion() {
#ifdef Q_OS_WIN
    // RtlGetVersion tells the true version (GetVersionEx lies to programs without a manifest).
    using RtlGetVersionFunction = LONG(WINAPI *)(OSVERSIONINFOW *);
    OSVERSIONINFOW info{};
    // RtlGetVersion tells from this size which structure it was given, so it must be set before
    // the call.
    info.dwOSVersionInfoSize = sizeof(info);
    bool known = false;
    // Every Windows process has ntdll.dll loaded, and this call adds no reference, so nothing is
    // freed afterwards.
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        if (auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
                reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")))) {
            known = rtlGetVersion(&info) == 0;
        }
    }
    const QSettings current(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
        QSettings::NativeFormat);
    QString product = current.value(QStringLiteral("ProductName")).toString();
    const QString display = current.value(QStringLiteral("DisplayVersion")).toString();
    // The registry's build number stands in when the kernel call did not succeed.
    const QString build = known ? QString::number(info.dwBuildNumber)
                                : current.value(QStringLiteral("CurrentBuild")).toString();
    const QString revision = current.value(QStringLiteral("UBR")).toString();
    // Windows 11 still names itself "Windows 10" in ProductName; its builds start at 22000.
    if (build.toInt() >= 22000 && product.startsWith(QLatin1String("Windows 10"))) {
        product.replace(0, 10, QStringLiteral("Windows 11"));
    }
    if (product.isEmpty()) {
        product =
            known
                ? QStringLiteral("Windows %1.%2").arg(info.dwMajorVersion).arg(info.dwMinorVersion)
                : QStringLiteral("Windows");
    }
    QString text = product;
    if (!display.isEmpty()) {
        text += QLatin1Char(' ') + display;
    }
    if (!build.isEmpty()) {
        text += QStringLiteral(" (build %1)")
                    .arg(revision.isEmpty() ? build : build + QLatin1Char('.') + revision);
    }
    return text;
#else
    return QStringLiteral("the simulated Windows host (on %1)").arg(QSysInfo::prettyProductName());
#endif
}

} // namespace platform
