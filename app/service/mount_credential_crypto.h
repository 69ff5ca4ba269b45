#pragma once

#include <QString>

// The scrambled copies of a mount's address and account in CloudMounts, and the stable
// ids of mounts. Scrambling hides a text from casual reading only: it is no encryption,
// so no secret is stored this way (passwords travel in the sync-key envelope).
class MountCredentialCrypto {
public:
    // Base64 of the UTF-8 bytes XORed with a fixed key stream; the empty text stays empty.
    static QString encrypt(const QString& text);
    // The empty text for the empty text and for anything damaged.
    static QString decrypt(const QString& text);
    // Lower-case hexadecimal SHA-256 of "type:a:b".
    static QString generateStableId(const QString& type, const QString& a, const QString& b);
};
