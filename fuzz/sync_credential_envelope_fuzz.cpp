// Any text as the credential columns of a synced CloudMounts row: the sync-key envelope's
// bounded read and the scrambled copies' decoding. Neither may fail nor accept an
// envelope outside its bounds.
#include "app/service/cloud/sync_credential_envelope.h"
#include "app/service/mount_credential_crypto.h"
#include "fuzz/fuzz_support.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    if (const std::optional<SyncCredentialEnvelope> envelope = SyncCredentialEnvelope::parse(text)) {
        if (envelope->iterations < SyncCredentialEnvelope::minIterations ||
            envelope->iterations > SyncCredentialEnvelope::maxIterations ||
            envelope->nonce.size() != SyncCredentialEnvelope::nonceBytes ||
            envelope->tag.size() != SyncCredentialEnvelope::tagBytes || envelope->salt.isEmpty()) {
            std::abort();
        }
    }
    const QString plain = MountCredentialCrypto::decrypt(text);
    if (!plain.isEmpty() && MountCredentialCrypto::decrypt(MountCredentialCrypto::encrypt(plain)) != plain) {
        std::abort(); // what decodes must round-trip
    }
    return 0;
}
