#include "app/service/mount_url_fields.h"

#include <gtest/gtest.h>

namespace {

struct MountUrlSplitCase {
    const char* text;
    const char* defaultProtocol;
    MountUrlFields fields;
    const char* joined; // what the fields join back into
};

// Stored and typed addresses, split for the form and joined back on save. The texts are
// pinned: a toolkit URL would lower-case and re-escape them differently.
TEST(MountUrlFields, AddressesSplitIntoTheFieldsAndJoinBack)
{
    const MountUrlSplitCase cases[] = {
        {"https://dav.example.com:443/dav/My%20Books", "https", {"https", "dav.example.com", "", "dav/My%20Books"},
         "https://dav.example.com/dav/My%20Books"},
        {"http://nas.local:8080", "https", {"http", "nas.local", "8080", ""}, "http://nas.local:8080"},
        {"http://nas.local:80/x", "https", {"http", "nas.local", "", "x"}, "http://nas.local/x"},
        {"https://nas.local:80/x", "https", {"https", "nas.local", "80", "x"}, "https://nas.local:80/x"},
        {"smb://nas.local:445/Share/My%20Books", "smb", {"smb", "nas.local", "445", "Share/My Books"},
         "smb://nas.local:445/Share/My%20Books"},
        {"ftp://files.local/100%25/a%2Fb", "ftp", {"ftp", "files.local", "", "100%/a/b"}, "ftp://files.local/100%25/a/b"},
        {"ftp://[fe80::1]:2121/pub", "ftp", {"ftp", "fe80::1", "2121", "pub"}, "ftp://[fe80::1]:2121/pub"},
        {"https://[::1]/dav/", "https", {"https", "::1", "", "dav/"}, "https://[::1]/dav/"},
        {"HTTPS://Dav.Example.COM/Dav", "https", {"https", "dav.example.com", "", "Dav"}, "https://dav.example.com/Dav"},
        // An account, a query and a fragment never reach the form.
        {"https://user:secret@dav.example.com/remote.php/webdav?x=1#top", "https",
         {"https", "dav.example.com", "", "remote.php/webdav"}, "https://dav.example.com/remote.php/webdav"},
        // Without a scheme or a host, the whole text is the host.
        {"nas.local/books", "https", {"https", "nas.local/books", "", ""}, "https://nas.local/books"},
        {"https://", "smb", {"smb", "https://", "", ""}, "smb://[https://]"},
        {"", "smb", {"smb", "", "", ""}, ""},
    };
    for (const MountUrlSplitCase& c : cases) {
        const MountUrlFields split =
            MountUrlFields::parse(QString::fromUtf8(c.text), {.defaultProtocol = QString::fromLatin1(c.defaultProtocol)});
        EXPECT_EQ(split, c.fields) << c.text << " -> " << split.protocol.toStdString() << "|" << split.host.toStdString()
                                   << "|" << split.port.toStdString() << "|" << split.path.toStdString();
        EXPECT_EQ(split.build(), QString::fromUtf8(c.joined)) << c.text;
        if (!split.host.isEmpty() && QString::fromUtf8(c.text).contains(QStringLiteral("://")) &&
            split.host != QLatin1String("https://")) {
            EXPECT_EQ(MountUrlFields::parse(split.build()), split) << "round trip of " << c.text;
        }
    }
}

TEST(MountUrlFields, JoiningTrimsBracketsHostsWithAColonAndNeedsAHost)
{
    EXPECT_EQ((MountUrlFields{"smb", "", "445", "Share"}).build(), QString());
    EXPECT_EQ((MountUrlFields{"smb", "  nas  ", " 1445 ", " a b/c "}).build(), QStringLiteral("smb://nas:1445/a%20b/c"));
    EXPECT_EQ((MountUrlFields{"https", "fd00::2", "", "a b"}).build(), QStringLiteral("https://[fd00::2]/a b"));
    EXPECT_EQ((MountUrlFields{"https", "[fd00::2]", "", ""}).build(), QStringLiteral("https://[fd00::2]"));
    // A form that writes no brackets and no escapes.
    const MountUrlFields::Policy plain{.bracketHosts = false, .encodeFileSchemePaths = false};
    EXPECT_EQ((MountUrlFields{"ftp", "fd00::2", "", "a b"}).build(plain), QStringLiteral("ftp://fd00::2/a b"));
}

TEST(MountUrlFields, AnUntouchedFormSavesTheStoredTextAsItWas)
{
    const QString stored = QStringLiteral("https://Host:443/dav");
    const MountUrlFields shown = MountUrlFields::parse(stored);
    EXPECT_EQ(shown.buildKeeping(stored), stored);
    MountUrlFields edited = shown;
    edited.path = QStringLiteral("dav2");
    EXPECT_EQ(edited.buildKeeping(stored), QStringLiteral("https://host/dav2"));
    edited = shown;
    edited.protocol = QStringLiteral("http");
    EXPECT_EQ(edited.buildKeeping(stored), QStringLiteral("http://host/dav"));
    EXPECT_EQ((MountUrlFields{"https", "", "", ""}).buildKeeping(stored), QString());
}

struct MountUrlPasteCase {
    const char* text;
    QStringList allowed;
    std::optional<MountUrlFields> fields;
    // The sync target sheet, where it differs: another protocol still splits.
    std::optional<std::optional<MountUrlFields>> onSyncSheet = std::nullopt;
};

TEST(MountUrlFields, PastedAddressesAreSplitOnlyWhenTheFormTakesThem)
{
    const QStringList web{"https", "http"};
    const QStringList smb{"smb"};
    const QStringList ftp{"ftp"};
    const MountUrlPasteCase cases[] = {
        {"https://me:pw@dav.example.com/dav", web, MountUrlFields{"https", "dav.example.com", "", "dav"}},
        {"http://10.0.0.5:5005/", web, MountUrlFields{"http", "10.0.0.5", "5005", ""}},
        {"https://", web, std::nullopt},               // only the scheme typed so far
        {"dav.example.com", web, std::nullopt},        // no "://"
        {"ftp://files.local/pub", web, std::nullopt,   // not this form's protocol
         MountUrlFields{"ftp", "files.local", "", "pub"}},
        {"ftp://files.local/pub", smb, std::nullopt},  // refused by the SMB parser
        {"http://nas.local/share", smb, std::nullopt}, // refused by the SMB parser
        {"smb://nas.local", smb, std::nullopt},        // no share yet
        {"smb://nas.local/Books/My%20Comics", smb, MountUrlFields{"smb", "nas.local", "", "Books/My Comics"}},
        {"smb://nas.local:70000/Books", smb, std::nullopt},
        {"ftp://[::1]:2121", ftp, MountUrlFields{"ftp", "::1", "2121", ""}},
        {"ftp://files.local/../etc", ftp, std::nullopt},
    };
    MountUrlPolicy sync;
    sync.pasteForeignProtocols = true;
    for (const MountUrlPasteCase& c : cases) {
        EXPECT_EQ(MountUrlFields::fromPastedHost(QString::fromUtf8(c.text), c.allowed), c.fields) << c.text;
        EXPECT_EQ(MountUrlFields::fromPastedHost(QString::fromUtf8(c.text), c.allowed, sync), c.onSyncSheet.value_or(c.fields))
            << "sync sheet: " << c.text;
    }
    EXPECT_TRUE(MountUrlFields::isFileShareForm(smb));
    EXPECT_FALSE(MountUrlFields::isFileShareForm(web));
}

} // namespace
