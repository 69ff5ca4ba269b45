// Any bytes as an FTP server's words: a listing in MLSD and in LIST form, fed in two
// pieces, and each line as a control reply line, a passive reply and an address.
#include "app/service/cloud/ftp_client.h"
#include "app/service/cloud/ftp_mount_address.h"
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"

namespace {

template <typename Call>
void ftpFuzzTry(Call call)
{
    try {
        call();
    } catch (const TarvoError&) {
        // a refused input is an answer, not a fault
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    for (const bool mlsd : {true, false}) {
        ftpFuzzTry([&]() {
            detail::FtpListingReader reader(mlsd, QDateTime(QDate(2025, 1, 1), QTime(12, 0)));
            reader.feed(input.left(input.size() / 2));
            reader.feed(input.mid(input.size() / 2));
            for (const FtpEntry& entry : reader.finish()) {
                FtpMountAddress::validateName(entry.name); // every listed name passed the rule
            }
        });
    }
    const QString text = QString::fromUtf8(input);
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        ftpFuzzTry([&]() { detail::ftpReplyLineCode(line); });
        ftpFuzzTry([&]() { detail::ftpEpsvPort(line); });
        ftpFuzzTry([&]() { detail::ftpPasvPort(line); });
        ftpFuzzTry([&]() {
            const FtpMountAddress address = FtpMountAddress::parse(line);
            address.remotePath(line);
        });
    }
    return 0;
}
