#include "single_instance.h"

#include "environment.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <QWinEventNotifier>

#include <windows.h>
#else
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLockFile>

#include <unistd.h>
#endif

namespace platform {

QString SingleInstance::nameToClaim() {
    const std::optional<QString> name = environmentVariable(QStringLiteral("ORVANE_INSTANCE_NAME"));
    return name && !name->isEmpty() ? *name : programName;
}

#ifdef Q_OS_WIN

namespace {

std::wstring kernelObjectName(const QString &name, const QString &what) {
    return (QStringLiteral("Local\\") + name + QLatin1Char('.') + what).toStdWString();
}

} // namespace

struct SingleInstance::State {
    QString name;
    bool first = true;
    HANDLE mutex = nullptr;
    HANDLE raise = nullptr;
    std::unique_ptr<QWinEventNotifier> notifier;
};

SingleInstance::SingleInstance(const QString &name, QObject *parent)
    : QObject(parent), _state(std::make_unique<State>()) {
    _state->name = name;
    const std::wstring mutexName = kernelObjectName(name, QStringLiteral("SingleInstance"));
    _state->mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
    const DWORD error = GetLastError();
    // Another copy made the mutex (or another account's copy, which this one may not open).
    if (error == ERROR_ALREADY_EXISTS || (!_state->mutex && error == ERROR_ACCESS_DENIED)) {
        // the first copy's mutex: this copy keeps no handle to it
        _state->first = false;
        if (_state->mutex) {
            CloseHandle(_state->mutex);
            _state->mutex = nullptr;
        }
        return;
    }
    const std::wstring raiseName = kernelObjectName(name, QStringLiteral("Raise"));
    // auto-reset: each SetEvent of a later copy wakes the first copy once
    _state->raise = CreateEventW(nullptr, FALSE, FALSE, raiseName.c_str());
}

SingleInstance::~SingleInstance() {
    _state->notifier.reset();
    if (_state->raise) {
        CloseHandle(_state->raise);
    }
    if (_state->mutex) {
        CloseHandle(_state->mutex);
    }
}

void SingleInstance::listen() {
    if (!_state->first || !_state->raise || _state->notifier) {
        return;
    }
    _state->notifier = std::make_unique<QWinEventNotifier>(_state->raise);
    connect(_state->notifier.get(), &QWinEventNotifier::activated, this,
            &SingleInstance::raiseRequested);
    // the notifier goes with the event loop; the claim stays until this object goes
    if (QCoreApplication *application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this,
                [this] { _state->notifier.reset(); });
    }
}

struct OperationLock::State {
    std::wstring name;
    HANDLE mutex = nullptr;
    bool held = false;
};

OperationLock::OperationLock(const QString &name) : _state(std::make_unique<State>()) {
    _state->name = kernelObjectName(name, QStringLiteral("Operation"));
}

OperationLock::~OperationLock() {
    release();
}

bool OperationLock::tryHold() {
    if (_state->held) {
        return true;
    }
    if (!_state->mutex) {
        _state->mutex = CreateMutexW(nullptr, FALSE, _state->name.c_str());
        if (!_state->mutex) {
            // another account's copy made it: this copy may not even open it
            return GetLastError() != ERROR_ACCESS_DENIED;
        }
    }
    // abandoned: its holder ended without letting go, and this process owns it now
    const DWORD waited = WaitForSingleObject(_state->mutex, 0);
    _state->held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    return _state->held;
}

void OperationLock::release() {
    if (_state->held) {
        ReleaseMutex(_state->mutex);
        _state->held = false;
    }
    if (_state->mutex) {
        CloseHandle(_state->mutex);
        _state->mutex = nullptr;
    }
}

bool SingleInstance::askFirstToRaise() {
    if (_state->first) {
        return false;
    }
    const std::wstring raiseName = kernelObjectName(_state->name, QStringLiteral("Raise"));
    HANDLE raise = OpenEventW(EVENT_MODIFY_STATE, FALSE, raiseName.c_str());
    if (!raise) {
        return false;
    }
    // Windows lets a process take the foreground only when the one in the foreground (this
    // copy, just started by the user) allows it.
    AllowSetForegroundWindow(ASFW_ANY);
    const bool set = SetEvent(raise) != 0;
    CloseHandle(raise);
    return set;
}

#else

namespace {

// Where the lock and the requests lie, without extension: in the user's runtime folder, else in
// the temporary folder under a name that holds the user's id.
QString basePath(const QString &name) {
    const std::optional<QString> runtime = environmentVariable(QStringLiteral("XDG_RUNTIME_DIR"));
    if (runtime && !runtime->isEmpty() && QFileInfo(*runtime).isDir()) {
        return QDir(*runtime).filePath(name);
    }
    return QDir(QDir::tempPath()).filePath(name + QLatin1Char('-') + QString::number(::getuid()));
}

} // namespace

struct SingleInstance::State {
    bool first = true;
    std::unique_ptr<QLockFile> lock;
    QString requests; // the file that later copies append a line to
    qint64 seen = 0;  // its size when the first copy last looked
    std::unique_ptr<QFileSystemWatcher> watcher;

    // Whether a request came since the last look: the file only grows while the first copy
    // runs, so more than was seen is a new request.
    bool newRequest() {
        const qint64 size = QFileInfo(requests).size();
        if (size <= seen) {
            return false;
        }
        seen = size;
        return true;
    }
};

SingleInstance::SingleInstance(const QString &name, QObject *parent)
    : QObject(parent), _state(std::make_unique<State>()) {
    const QString base = basePath(name);
    _state->requests = base + QStringLiteral(".raise");
    _state->lock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    // held for as long as the program runs: stale only when its process is gone
    _state->lock->setStaleLockTime(0);
    if (!_state->lock->tryLock(0)) {
        _state->first = _state->lock->error() != QLockFile::LockFailedError;
        return;
    }
    // What lies there was written for a copy that is gone; from now on a later copy's request
    // waits there until listen() looks.
    QFile requests(_state->requests);
    if (requests.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        requests.close();
    }
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::listen() {
    if (!_state->first || _state->watcher) {
        return;
    }
    _state->watcher = std::make_unique<QFileSystemWatcher>(QStringList{_state->requests});
    connect(_state->watcher.get(), &QFileSystemWatcher::fileChanged, this, [this] {
        if (_state->newRequest()) {
            Q_EMIT raiseRequested();
        }
    });
    // the watcher goes with the event loop; the claim stays until this object goes
    if (QCoreApplication *application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this,
                [this] { _state->watcher.reset(); });
    }
    // a request made before the watch began
    if (_state->newRequest()) {
        Q_EMIT raiseRequested();
    }
}

struct OperationLock::State {
    std::unique_ptr<QLockFile> lock;
    bool held = false;
};

OperationLock::OperationLock(const QString &name) : _state(std::make_unique<State>()) {
    _state->lock = std::make_unique<QLockFile>(basePath(name) + QStringLiteral(".operation.lock"));
    // held for as long as the operation runs: stale only when its process is gone
    _state->lock->setStaleLockTime(0);
}

OperationLock::~OperationLock() {
    release();
}

bool OperationLock::tryHold() {
    if (_state->held) {
        return true;
    }
    if (_state->lock->tryLock(0)) {
        _state->held = true;
        return true;
    }
    return _state->lock->error() != QLockFile::LockFailedError;
}

void OperationLock::release() {
    if (_state->held) {
        _state->lock->unlock();
        _state->held = false;
    }
}

bool SingleInstance::askFirstToRaise() {
    if (_state->first) {
        return false;
    }
    QFile requests(_state->requests);
    if (!requests.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return false;
    }
    const QByteArray line = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    return requests.write(line) == line.size();
}

#endif

QString OperationLock::nameToClaim() {
    return SingleInstance::nameToClaim();
}

bool OperationLock::isHeld() const {
    return _state->held;
}

bool SingleInstance::isFirst() const {
    return _state->first;
}

} // namespace platform
