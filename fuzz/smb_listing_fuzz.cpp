// Any bytes as what an SMB server and a user give: each line as a directory entry's name
// (NUL-terminated, as libsmbclient hands it over) and as an address and a mount path.
#include "app/service/cloud/smb_client_connection.h"
#include "app/service/cloud/smb_mount_address.h"
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    detail::SmbListingReader reader;
    struct stat status {};
    QString failure;
    for (const QByteArray& name : input.split('\n')) {
        if (!reader.add(name.constData(), status, failure)) {
            break;
        }
    }
    for (const SmbDirEntry& entry : reader.take()) {
        if (entry.name.contains(QLatin1Char('/')) || entry.name.isEmpty()) {
            std::abort(); // a listed name is never a path
        }
    }
    for (const QString& line : QString::fromUtf8(input).split(QLatin1Char('\n'))) {
        try {
            const SmbMountAddress address = SmbMountAddress::parse(line);
            address.remotePath(line);
            address.urlOf(address.rootPath());
        } catch (const TarvoError&) {
        }
    }
    return 0;
}
