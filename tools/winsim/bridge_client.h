#pragma once

// The Windows half of the simulated host's bridge (see bridge_protocol.h): asks the Linux half,
// at the local port named by ORVANE_BRIDGE_PORT, to run a program, and hands its output over as
// it comes.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace winsim::bridge {

// Runs the request; onOutput gets each piece of output (kStandardOutput or kStandardError).
// The Windows exit code, or nothing with the reason in *error when the Linux half could not be
// reached or the connection broke before the program ended.
std::optional<std::uint32_t>
run(const QJsonObject &request,
    const std::function<void(char kind, const QByteArray &bytes)> &onOutput, QString *error);

// The same, collecting the output.
struct Collected {
    std::uint32_t exitCode = 0;
    QByteArray standardOutput;
    QByteArray standardError;
};
std::optional<Collected> runCollecting(const QJsonObject &request, QString *error);

} // namespace winsim::bridge
