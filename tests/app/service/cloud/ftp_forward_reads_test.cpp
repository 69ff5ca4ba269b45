#include "app/service/cloud/ftp_forward_reads.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(FtpForwardReads, AReadsWindowIsItsSizeWithinWhatThePathNeeds)
{
    constexpr qint64 KiB = 1024;
    constexpr qint64 MiB = 1024 * KiB;
    const struct {
        const char* path;
        qint64 length;
        std::optional<std::chrono::microseconds> rtt;
        qint64 window;
    } cases[] = {
        // Over loopback or a LAN 64 KiB carries more than a gigabit link, whatever the read.
        {"loopback, an object", 64 * KiB, 30us, 64 * KiB},
        {"loopback, a picture", 8 * MiB, 30us, 64 * KiB},
        {"LAN, a picture", 8 * MiB, 400us, 64 * KiB},
        // A round trip of 50 ms: a short read gets its own size, never less than 64 KiB; a
        // picture what carries 125 MB/s.
        {"50 ms, a few bytes", 8 * KiB, 50ms, 64 * KiB},
        {"50 ms, an object run", 256 * KiB, 50ms, 256 * KiB},
        {"50 ms, a picture", 8 * MiB, 50ms, 6'250'000},
        {"a satellite, a picture", 64 * MiB, 700ms, 16 * MiB},
        {"no round trip yet", 8 * MiB, std::nullopt, 64 * KiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FtpForwardReads::windowFor(c.length, c.rtt), c.window);
    }
}
