#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace orvane::test {

/// The outcome of one request to the Python Fernet peer.
struct PeerAnswer {
    int exit_code = -1;
    QByteArray output;
};

/**
 * Runs tests/support/fernet_peer.py with python3 and one JSON request on standard input. nullopt when
 * python3 or its cryptography package is missing (the caller skips with that reason).
 */
inline std::optional<PeerAnswer> ask_python_peer(const nlohmann::ordered_json& request)
{
    QProcess process;
    process.start(QStringLiteral("python3"), {QStringLiteral(ORVANE_SOURCE_DIR "/tests/support/fernet_peer.py")});
    if (!process.waitForStarted(10000)) {
        return std::nullopt;
    }
    process.write(QByteArray::fromStdString(request.dump()));
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() == 3) {
        return std::nullopt;
    }
    return PeerAnswer{process.exitCode(), process.readAllStandardOutput()};
}

} // namespace orvane::test
