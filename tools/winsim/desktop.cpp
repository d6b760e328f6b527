// The simulated Linux desktop's URL handlers, for the application's Linux build: `xdg-mime`
// names the default handler of a URL scheme from state.desktop.handlers (for example
// {"x-scheme-handler/mailto": "mail.desktop"}); `xdg-open` hands a URL to it, which shows as a
// line in console.log, or fails as the real one does when no handler is set.

#include "simcore.h"
#include "tools.h"

#include <QFile>

using namespace winsim;

namespace {

QString handlerOf(const QString &type) {
    return readState()
        .value(u"desktop")
        .toObject()
        .value(u"handlers")
        .toObject()
        .value(type)
        .toString();
}

int xdgMime(const QStringList &args) {
    if (args.size() != 3 || args.at(0) != u"query"_qs || args.at(1) != u"default"_qs) {
        writeText(2, u"xdg-mime: only 'query default TYPE' is simulated\n"_qs);
        return 1;
    }
    const QString handler = handlerOf(args.at(2));
    if (!handler.isEmpty())
        writeText(1, handler + u'\n');
    return 0;
}

int xdgOpen(const QStringList &args) {
    if (args.size() != 1) {
        writeText(2, u"xdg-open: unexpected option or argument count\n"_qs);
        return 1;
    }
    const QString url = args.at(0);
    const QString handler = handlerOf(u"x-scheme-handler/"_qs + url.section(u':', 0, 0).toLower());
    if (handler.isEmpty()) {
        writeText(2, u"xdg-open: no method available for opening '%1'\n"_qs.arg(url));
        return 3;
    }
    QFile console(statePath(u"console.log"_qs));
    if (console.open(QIODevice::Append))
        console.write((handler + u" opens "_qs + url + u'\n').toUtf8());
    return 0;
}

} // namespace

const QStringList kDesktopTools = {"xdg-mime", "xdg-open"};

int desktopToolMain(const QString &tool, const QStringList &args) {
    appendLog(tool, args);
    applyFaults(tool, args);
    return tool == u"xdg-mime"_qs ? xdgMime(args) : xdgOpen(args);
}
