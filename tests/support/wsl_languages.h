#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// wsl's own messages in other display languages, as the tests expect them letter for letter,
// and the bytes in which wsl writes them.
namespace wsl_languages {

// The bytes of text in UTF-16LE without byte-order mark, as wsl writes into a pipe.
inline QByteArray utf16le(const QString &text) {
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// A display language of the simulated PC (state.wsl.displayLanguage) with two of wsl's messages
// in it, as the reason that an error text shows (trimmed, lines ending in CRLF).
struct Language {
    const char *code;
    QString distroNotFound; // with its error code line
    QString noDistributions;
};

inline QList<Language> translated() {
    return {
        {"ru",
         QStringLiteral("Отсутствует распределение с указанным именем.\r\n"
                        "Код ошибки: Wsl/Service/WSL_E_DISTRO_NOT_FOUND"),
         QStringLiteral("подсистема Windows для Linux не имеет установленных дистрибутивов.\r\n"
                        "Чтобы устранить эту проблему, установите дистрибутив с инструкциями "
                        "ниже:\r\n\r\n"
                        "Используйте \"wsl.exe --list --online' для перечисления доступных "
                        "дистрибутивов\r\n"
                        "и \"wsl.exe --install <Distro>\" для установки.")},
        {"el",
         QStringLiteral("Δεν υπάρχει διανομή με το όνομα που δόθηκε.\r\n"
                        "Κωδικός σφάλματος: Wsl/Service/WSL_E_DISTRO_NOT_FOUND"),
         QStringLiteral("Το Υποσύστημα Windows για Linux δεν έχει εγκατεστημένες διανομές.\r\n"
                        "Μπορείτε να το επιλύσετε εγκαθιστώντας μια διανομή με τις παρακάτω "
                        "οδηγίες:\r\n\r\n"
                        "Χρησιμοποιήστε το 'wsl.exe --list --online' για να εμφανίσετε τις "
                        "διαθέσιμες διανομές\r\n"
                        "και το 'wsl.exe --install <Distro>' για να εγκαταστήσετε.")},
        {"zh",
         QStringLiteral("不存在具有所提供名称的分发。\r\n"
                        "错误代码: Wsl/Service/WSL_E_DISTRO_NOT_FOUND"),
         QStringLiteral("适用于 Linux 的 Windows 子系统没有已安装的分发。\r\n"
                        "可按照以下说明安装分发来解决此问题:\r\n\r\n"
                        "使用 'wsl.exe --list --online' 列出可用的分发\r\n"
                        "和 'wsl.exe --install <Distro>' 进行安装。")},
    };
}

// Sets WSL_UTF8 in this process's environment (which the programs it starts inherit) for its
// lifetime: a value, or unset; then puts back what was there.
class ScopedWslUtf8 {
public:
    explicit ScopedWslUtf8(const std::optional<QByteArray> &value)
        : _wasSet(qEnvironmentVariableIsSet("WSL_UTF8")), _saved(qgetenv("WSL_UTF8")) {
        if (value) {
            qputenv("WSL_UTF8", *value);
        } else {
            qunsetenv("WSL_UTF8");
        }
    }
    ~ScopedWslUtf8() {
        if (_wasSet) {
            qputenv("WSL_UTF8", _saved);
        } else {
            qunsetenv("WSL_UTF8");
        }
    }
    ScopedWslUtf8(const ScopedWslUtf8 &) = delete;
    ScopedWslUtf8 &operator=(const ScopedWslUtf8 &) = delete;

private:
    bool _wasSet;
    QByteArray _saved;
};

} // namespace wsl_languages
