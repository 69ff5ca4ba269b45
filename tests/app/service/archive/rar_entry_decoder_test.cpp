/*
 * Unpacks entries of fixture archives held in memory and checks sizes, solid-run handling and the
 * kind of error given for bad passwords, damaged data and old compression. An archive is parsed
 * once into bytes plus a table of contents, and decoders then read through a callback over those
 * same bytes. Because the table is built first, a test can damage packed data afterwards without
 * disturbing the headers. Reads go either through a new decoder per call or through one decoder
 * kept for a whole sequence, and the two must agree.
 */
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/rar_entry_decoder.h"
#include "app/service/archive/rar_header_parser.h"
#include "tests/app/service/archive/rar_test_support.h"
#include "tests/support/test_paths.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

struct Opened {
    QByteArray bytes;
    RarTableOfContents toc;

    // The decoder is built anew for each call, so nothing carries over from an earlier read. That
    // makes the result a fair reference for a decoder that does keep state. The callback looks at
    // bytes at the time of the read and therefore sees later changes to them.
    QByteArray read(qsizetype index, const QString& password = {})
    {
        RarEntryDecoder decoder([this](qint64 o, qint64 n) { return bytes.mid(o, n); }, toc);
        return decoder.read(index, password);
    }
};

Opened open(const char* name, const QString& password = {})
{
    QFile file(fixturePath(QStringLiteral("rar/") + QLatin1String(name)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    Opened opened{file.readAll(), {}};
    // The callback refers to the local variable, which is fine because the parser has finished
    // before opened is returned.
    RarHeaderParser parser([&opened](qint64 o, qint64 n) { return opened.bytes.mid(o, n); }, opened.bytes.size());
    opened.toc = parser.read(password);
    return opened;
}

TEST(RarEntryDecoder, EveryEntryUnpacksWithItsChecksum)
{
    // Stored and compressed, RAR 2.9 and 5, plain and encrypted, solid RAR 5 runs.
    for (const char* name : {"rar3-subdirs.rar", "rar5-subdirs.rar", "rar3-comment-plain.rar", "rar5-solid.rar",
                             "rar5-psw.rar", "rar5-hpsw.rar", "rar3-comment-psw.rar", "rar3-comment-hpsw.rar",
                             "rar5-blake.rar", "rar5-psw-blake.rar", "seektest.rar"}) {
        const QString password = QString::fromLatin1(name).contains(QLatin1String("psw")) ? QStringLiteral("password")
                                                                                             : QString();
        Opened opened = open(name, password);
        for (qsizetype i = 0; i < opened.toc.files.size(); ++i) {
            const RarFileHeader& file = opened.toc.files[i];
            if (file.isSymlink) {
                continue;
            }
            try {
                // Just the size is compared here; a checksum mismatch shows up as an exception,
                // which the handler turns into a failure naming the entry.
                EXPECT_EQ(opened.read(i, password).size(), file.unpackedSize) << name << " " << i;
            } catch (const RarArchiveException& error) {
                ADD_FAILURE() << name << " " << file.name.toStdString() << ": " << error.toString().toStdString();
            }
        }
    }
}

TEST(RarEntryDecoder, EntriesReadInOrderContinueTheirSolidRun)
{
    for (const char* name : {"rar5-solid.rar", "rar5-solid-qo.rar", "rar5-subdirs.rar"}) {
        SCOPED_TRACE(name);
        Opened opened = open(name);
        const qsizetype last = opened.toc.files.size() - 1;
        // One decoder serves all entries, so a solid run can continue from one to the next. Output
        // arrives in pieces through the callback and is joined before it is compared with a fresh
        // read.
        RarEntryDecoder inOrder([&opened](qint64 o, qint64 n) { return opened.bytes.mid(o, n); }, opened.toc);
        for (qsizetype i = 0; i <= last; ++i) {
            QByteArray bytes;
            inOrder.read(i, {}, [&bytes](const char* data, qsizetype size) { bytes.append(data, size); }, last);
            EXPECT_EQ(bytes, opened.read(i)) << i;
        }
        // Going back starts the run again.
        QByteArray again;
        inOrder.read(0, {}, [&again](const char* data, qsizetype size) { again.append(data, size); }, last);
        EXPECT_EQ(again, opened.read(0));
    }
}

TEST(RarEntryDecoder, ErrorsFromRealFiles)
{
    // Opened without a password: the headers of this archive are readable, so the missing or wrong
    // password is noticed when the data is read.
    Opened psw5 = open("rar5-psw.rar");
    EXPECT_EQ(rarFailure([&] { psw5.read(0); }), RarError::passwordRequired);
    EXPECT_EQ(rarFailure([&] { psw5.read(0, QStringLiteral("wrong")); }), RarError::passwordOrCorrupt);

    Opened flipped = open("rar5-subdirs.rar");
    qsizetype withData = 0;
    // Directories and empty files have no packed byte to damage. The loop has no bound and relies
    // on the fixture holding an entry with data.
    while (flipped.toc.files[withData].packedSize == 0) {
        ++withData;
    }
    flipped.bytes[flipped.toc.files[withData].dataOffset] ^= 0x01;
    EXPECT_EQ(rarFailure([&] { flipped.read(withData); }), RarError::invalidArchive);

    // Damaged data of an unencrypted entry is a damaged archive, whatever password is given;
    // of an encrypted one read with a password, it may be the password.
    struct Case {
        const char* archive;
        // Null picks the first entry that has packed data.
        const char* entry;
        const char* password;
        RarError expected;
    };
    const Case cases[] = {
        {"rar5-blake.rar", "stest1.txt", "", RarError::invalidArchive},      // compressed, BLAKE2sp only
        {"rar5-blake.rar", "stest2.txt", "", RarError::invalidArchive},      // stored, BLAKE2sp only
        {"rar5-blake.rar", "stest1.txt", "x", RarError::invalidArchive},     // a password changes nothing
        {"rar5-subdirs.rar", nullptr, "password", RarError::invalidArchive}, // compressed, CRC-32
        {"rar3-subdirs.rar", nullptr, "password", RarError::invalidArchive},
        {"rar5-psw-blake.rar", "stest1.txt", "password", RarError::passwordOrCorrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + (c.entry ? c.entry : "first"));
        const QString password = QString::fromLatin1(c.password);
        Opened damaged = open(c.archive, password);
        qsizetype index = 0;
        // Entries without packed data are passed over even when the name matches. The loop has no
        // bound, so the name in the table must exist in the archive.
        while (damaged.toc.files[index].packedSize == 0 ||
               (c.entry && damaged.toc.files[index].name != QLatin1String(c.entry))) {
            ++index;
        }
        const RarFileHeader& file = damaged.toc.files[index];
        // Half the packed size stays inside the data for any non-zero size: 100 gives offset 50,
        // and 1 gives offset 0.
        damaged.bytes[file.dataOffset + file.packedSize / 2] ^= 0x20;
        EXPECT_EQ(rarFailure([&] { damaged.read(index, password); }), c.expected);
    }

    // RAR 2.0 with a Unix-owner sub-block: listed, then refused for its compression.
    Opened owner = open("rar2-unix-owner.rar");
    ASSERT_EQ(owner.toc.files.size(), 1);
    EXPECT_EQ(rarFailure([&] { owner.read(0); }), RarError::unsupported);

    Opened old = open("rar15-comment.rar");
    qsizetype compressed = 0;
    // Stored entries need no decompression and would not show the refusal, so the first one with
    // another method is sought. If there is none, the check is skipped.
    while (compressed < old.toc.files.size() && old.toc.files[compressed].method == 0) {
        ++compressed;
    }
    if (compressed < old.toc.files.size()) {
        EXPECT_EQ(rarFailure([&] { old.read(compressed); }), RarError::unsupported);
    }
}

} // namespace
