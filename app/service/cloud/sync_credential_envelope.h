#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The parts of a sync-key envelope as read from a synced row, which anyone with the
// backend file may have written: bounded in size, iteration count and member lengths
// before any key is derived.
struct SyncCredentialEnvelope {
    static constexpr int defaultIterations = 120000;
    static constexpr int minIterations = 10000;
    static constexpr int maxIterations = 10000000;
    static constexpr qsizetype maxBytes = qsizetype(1) << 20;
    static constexpr int nonceBytes = 12;
    static constexpr int tagBytes = 16;

    int iterations = defaultIterations;
    QByteArray salt;
    QByteArray nonce;
    QByteArray ciphertext;
    QByteArray tag;

    // None for anything that is not a well-formed envelope.
    static std::optional<SyncCredentialEnvelope> parse(const QString& text);
};
