// wsl.exe's own messages in the display language of the simulated PC (state.wsl.displayLanguage:
// "en", the default, "ru", "el" or "zh"). The English, Russian and Chinese texts are WSL's own
// (its localization/strings/<language>/Resources.resw, as shipped, odd quotes included), except
// the inbox wsl.exe's install help, which WSL's resources do not hold; WSL ships no Greek
// resources, so the Greek texts (and that help outside English) are translations of ours.

#include "simcore.h"
#include "tools.h"

#include <QHash>

#include <array>

using namespace winsim;

namespace {

struct Texts {
    const char16_t *noDistributions;
    const char16_t *distroNotFound;
    const char16_t *enableVirtualization;
    const char16_t *invalidCommandLine; // {} the argument, {} wsl.exe
    const char16_t *wsl1NotSupported;
    const char16_t *statusDefaultDistribution;
    const char16_t *statusDefaultVersion;
    const char16_t *noRunningDistributions;
    const char16_t *errorCode;
    const char16_t *userNotFound;
    const char16_t *notInstalled;
};

const Texts english{
    u"Windows Subsystem for Linux has no installed distributions.\n"
    u"You can resolve this by installing a distribution with the instructions below:\n\n"
    u"Use 'wsl.exe --list --online' to list available distributions\n"
    u"and 'wsl.exe --install <Distro>' to install.",
    u"There is no distribution with the supplied name.",
    u"WSL2 is unable to start since virtualization is not enabled on this machine.\n"
    u"Please ensure the \"Virtual Machine Platform\" optional component is enabled and "
    u"virtualization is turned on in your computer's firmware settings.\n\n"
    u"Enable \"Virtual Machine Platform\" by running: wsl.exe --install --no-distribution\n\n"
    u"For information please visit https://aka.ms/enablevirtualization",
    u"Invalid command line argument: {}\n"
    u"Please use '{} --help' to get a list of supported arguments.",
    u"WSL1 is not supported with your current machine configuration.\n"
    u"Please enable the \"Windows Subsystem for Linux\" optional component to use WSL1.",
    u"Default Distribution: {}",
    u"Default Version: {}",
    u"There are no running distributions.",
    u"Error code: {}",
    u"User not found.",
    u"Windows Subsystem for Linux is not installed. You can install by running "
    u"'wsl.exe --install'.",
};

const Texts russian{
    u"подсистема Windows для Linux не имеет установленных дистрибутивов.\n"
    u"Чтобы устранить эту проблему, установите дистрибутив с инструкциями ниже:\n\n"
    u"Используйте \"wsl.exe --list --online' для перечисления доступных дистрибутивов\n"
    u"и \"wsl.exe --install <Distro>\" для установки.",
    u"Отсутствует распределение с указанным именем.",
    u"Не удалось запустить WSL2, так как на этом компьютере не включена виртуализация.\n"
    u"Убедитесь, что дополнительный компонент \"Платформа виртуальной машины\" включен и "
    u"виртуализация включена в параметрах встроенного ПО компьютера.\n\n"
    u"Включите \"Платформу виртуальной машины\", выстроив команду: wsl.exe --install "
    u"--no-distribution\n\n"
    u"Дополнительные сведения см. в https://aka.ms/enablevirtualization",
    u"Недопустимый аргумент командной строки: {}\n"
    u"Используйте \"{} --help', чтобы получить список поддерживаемых аргументов.",
    u"Текущая конфигурация компьютера не поддерживает WSL1.\n"
    u"Включите необязательный компонент \"Подсистема Windows для Linux\", чтобы использовать "
    u"WSL1.",
    u"Дистрибутив по умолчанию: {}",
    u"Версия по умолчанию: {}",
    u"Нет выполняющихся дистрибутивов.",
    u"Код ошибки: {}",
    u"Пользователь не найден.",
    u"Подсистема Windows для Linux не установлена. Ее можно установить, выполнив команду "
    u"'wsl.exe --install'.",
};

const Texts greek{
    u"Το Υποσύστημα Windows για Linux δεν έχει εγκατεστημένες διανομές.\n"
    u"Μπορείτε να το επιλύσετε εγκαθιστώντας μια διανομή με τις παρακάτω οδηγίες:\n\n"
    u"Χρησιμοποιήστε το 'wsl.exe --list --online' για να εμφανίσετε τις διαθέσιμες διανομές\n"
    u"και το 'wsl.exe --install <Distro>' για να εγκαταστήσετε.",
    u"Δεν υπάρχει διανομή με το όνομα που δόθηκε.",
    u"Το WSL2 δεν μπορεί να ξεκινήσει, επειδή η εικονικοποίηση δεν είναι ενεργοποιημένη σε αυτόν "
    u"τον υπολογιστή.\n"
    u"Βεβαιωθείτε ότι το προαιρετικό στοιχείο \"Πλατφόρμα εικονικής μηχανής\" είναι "
    u"ενεργοποιημένο και ότι η εικονικοποίηση είναι ενεργοποιημένη στις ρυθμίσεις "
    u"υλικολογισμικού του υπολογιστή σας.\n\n"
    u"Ενεργοποιήστε την \"Πλατφόρμα εικονικής μηχανής\" εκτελώντας: wsl.exe --install "
    u"--no-distribution\n\n"
    u"Για πληροφορίες, επισκεφθείτε τη διεύθυνση https://aka.ms/enablevirtualization",
    u"Μη έγκυρο όρισμα γραμμής εντολών: {}\n"
    u"Χρησιμοποιήστε το '{} --help' για να δείτε τη λίστα των υποστηριζόμενων ορισμάτων.",
    u"Το WSL1 δεν υποστηρίζεται με την τρέχουσα διαμόρφωση του υπολογιστή σας.\n"
    u"Ενεργοποιήστε το προαιρετικό στοιχείο \"Υποσύστημα Windows για Linux\" για να "
    u"χρησιμοποιήσετε το WSL1.",
    u"Προεπιλεγμένη διανομή: {}",
    u"Προεπιλεγμένη έκδοση: {}",
    u"Δεν υπάρχουν διανομές σε εκτέλεση.",
    u"Κωδικός σφάλματος: {}",
    u"Ο χρήστης δεν βρέθηκε.",
    u"Το Υποσύστημα Windows για Linux δεν είναι εγκατεστημένο. Μπορείτε να το εγκαταστήσετε "
    u"εκτελώντας 'wsl.exe --install'.",
};

const Texts chinese{
    u"适用于 Linux 的 Windows 子系统没有已安装的分发。\n"
    u"可按照以下说明安装分发来解决此问题:\n\n"
    u"使用 'wsl.exe --list --online' 列出可用的分发\n"
    u"和 'wsl.exe --install <Distro>' 进行安装。",
    u"不存在具有所提供名称的分发。",
    u"WSL2 无法启动，因为此计算机上未启用虚拟化。\n"
    u"请确保计算机固件设置中“虚拟机平台”可选组件已启用，且虚拟化已开启。\n\n"
    u"通过运行以下命令启用“虚拟机平台”: wsl.exe --install --no-distribution\n\n"
    u"有关信息，请访问 https://aka.ms/enablevirtualization",
    u"无效的命令行参数： {}\n"
    u"请使用“{} --help' 获取受支持的参数列表。",
    u"当前计算机配置不支持 WSL1。\n"
    u"若要使用 WSL1，请启用“Windows Subsystem for Linux”可选组件。",
    u"默认分发: {}",
    u"默认版本: {}",
    u"没有正在运行的分发。",
    u"错误代码: {}",
    u"找不到用户。",
    u"未安装适用于 Linux 的 Windows 子系统。可以通过运行 'wsl.exe --install' 进行安装。",
};

const Texts &textsOfDisplayLanguage() {
    static const QHash<QString, const Texts *> languages{
        {u"en"_qs, &english}, {u"ru"_qs, &russian}, {u"el"_qs, &greek}, {u"zh"_qs, &chinese}};
    const QString language =
        readState().value(u"wsl").toObject().value(u"displayLanguage").toString(u"en"_qs);
    const Texts *texts = languages.value(language);
    if (!texts)
        fail(u"winsim: unknown wsl.displayLanguage '"_qs + language +
             u"' (known: en, ru, el, zh)"_qs);
    return *texts;
}

} // namespace

QString wslText(WslText which, const QStringList &values) {
    const Texts &texts = textsOfDisplayLanguage();
    const std::array<const char16_t *, 11> all{texts.noDistributions,
                                               texts.distroNotFound,
                                               texts.enableVirtualization,
                                               texts.invalidCommandLine,
                                               texts.wsl1NotSupported,
                                               texts.statusDefaultDistribution,
                                               texts.statusDefaultVersion,
                                               texts.noRunningDistributions,
                                               texts.errorCode,
                                               texts.userNotFound,
                                               texts.notInstalled};
    QString text = QString::fromUtf16(all.at(size_t(which)));
    for (const QString &value : values) {
        const qsizetype at = text.indexOf(u"{}"_qs);
        if (at < 0)
            break;
        text.replace(at, 2, value);
    }
    // wsl.exe ends every line of its messages with CRLF.
    return text.replace(u'\n', u"\r\n"_qs) + u"\r\n"_qs;
}
