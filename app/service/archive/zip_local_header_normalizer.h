#pragma once

#include <QByteArray>

#include <optional>

// Rewrites the local header of an encrypted ZIP entry for the entry decoder, which finds
// the AES parameters by scanning the extra field for the AES id without honouring block
// sizes: every other block could hold a false match, so only AES blocks are kept.
struct NormalizedZipLocalHeader {
    // The real compression method from the AES block (0 stored, 8 deflate, 95 XZ).
    std::optional<int> actualMethod;
    // 30 bytes, the extra length at offset 28 matching the filtered extra field.
    QByteArray header;
    // The name followed by the AES extra blocks only.
    QByteArray nameAndExtra;
};

struct FilteredZipExtraField {
    QByteArray extra;
    std::optional<int> actualMethod;
};

// The inputs are not changed. A short header or short name-and-extra bytes come back as
// unchanged copies without a method.
NormalizedZipLocalHeader normalizeEncryptedZipLocalHeader(const QByteArray& localHeader,
                                                          const QByteArray& nameAndExtra);

// Keeps the AES blocks (id 0x9901) and drops every other one; a block running past the end
// ends the walk. The last AES block with a method decides it.
FilteredZipExtraField filterAesExtraField(const QByteArray& extra);
