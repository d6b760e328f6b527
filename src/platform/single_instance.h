#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace platform {

// One copy of the program for the signed-in user: the first copy claims a name, a later copy
// finds it claimed, asks the first one to bring its window to the front and ends.
//
// On Windows the claim is the named mutex Local\<name>.SingleInstance (the installer looks for
// Local\OrvaneGridloomSetup.SingleInstance to find a running copy) and the request the named
// event Local\<name>.Raise, which the first copy waits for; the later copy lets the first one
// take the foreground before it sets the event. Elsewhere the claim is a lock file in the user's
// runtime folder (XDG_RUNTIME_DIR, else the temporary folder with the user's id in the name),
// and a request is a line that the later copy appends to a file beside it, which the first copy
// watches. Either claim goes with the process that holds it, also when it is killed.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The program's own name.
    static inline const QString programName = QStringLiteral("OrvaneGridloomSetup");
    // The name that this process claims: ORVANE_INSTANCE_NAME when it is set (a test runs the
    // program under a name of its own), else programName.
    static QString nameToClaim();

    // Claims the name, or finds it claimed (isFirst()).
    explicit SingleInstance(const QString &name, QObject *parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // Whether this copy holds the claim. A claim that cannot be made at all (no folder for the
    // lock) counts as held: the program runs rather than refusing to.
    bool isFirst() const;
    // In the first copy, once the application object exists: from now on each request of a
    // later copy emits raiseRequested().
    void listen();
    // In a later copy: asks the first copy to bring its window to the front. False when the
    // request could not be made.
    bool askFirstToRaise();

Q_SIGNALS:
    // A later copy was started: the window should come to the front.
    void raiseRequested();

private:
    struct State;
    std::unique_ptr<State> _state;
};

// The claim of a change of this PC's WSL and node (the set-up, the node's start, stop or update)
// across every copy of the program for the signed-in user, the window and the command line
// alike: while one process holds it, no other process begins such a change.
//
// On Windows the claim is the ownership of the named mutex Local\<name>.Operation; elsewhere a
// lock file beside the single-instance lock (<name>.operation.lock). Either goes with the process
// that holds it, also when it is killed.
class OperationLock {
public:
    // The name of this program's lock: SingleInstance::nameToClaim(), so that a test's copies
    // under a name of their own share a lock of their own.
    static QString nameToClaim();

    explicit OperationLock(const QString &name);
    ~OperationLock();
    OperationLock(const OperationLock &) = delete;
    OperationLock &operator=(const OperationLock &) = delete;

    // Holds the claim unless another process holds it. A claim that cannot be made at all (no
    // folder for the lock) counts as held. True also while this object holds it already.
    bool tryHold();
    void release();
    bool isHeld() const;

private:
    struct State;
    std::unique_ptr<State> _state;
};

} // namespace platform
