#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The simulated host's state file (state.json in the state folder) and the lock that every
// read-modify-write of it holds (state.lock), shared by the simulated tools and the tests' SimHost.
namespace winsim {

// Holds a lock on DIR/state.lock for its lifetime: shared for reading, exclusive for writing.
class StateLock {
public:
    StateLock(const QString &dir, bool exclusive);
    ~StateLock();
    StateLock(const StateLock &) = delete;
    StateLock &operator=(const StateLock &) = delete;

private:
    int _fd = -1;
};

// Reads DIR/state.json; nothing, with the reason in *error, when it is missing or not a JSON
// object. The caller holds the lock.
std::optional<QJsonObject> readStateFile(const QString &dir, QString *error);

// Replaces DIR/state.json atomically (a temporary file of this process, then a rename). The
// caller holds the lock (or is the only user, as when a state folder is made).
bool writeStateFile(const QString &dir, const QJsonObject &state);

} // namespace winsim
