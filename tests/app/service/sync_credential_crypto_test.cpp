/*
 * Seals JSON credentials under a passphrase, opens them again, and checks which changes to the
 * envelope, the key or the stored keys must make opening fail. The fixture hands the static crypto
 * functions a storage service backed by an in-memory keychain, so a test can store keys and look
 * at what was written. The first test passes its key explicitly; the second goes through the
 * stored current and previous keys, and the order of its steps is part of what it checks. A
 * separate test covers the keyless mount scrambling and the hashed ids.
 */
#include "app/service/mount_credential_crypto.h"
#include "app/service/secure_storage_service.h"
#include "app/service/sync_credential_crypto.h"
#include "tests/support/async_test.h"
#include "tests/support/memory_keychain.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonDocument>

namespace {

class SyncCredentialCryptoTest : public ::testing::Test {
protected:
    // The crypto functions are static and reach storage through this one shared pointer. TearDown
    // has to clear it, because `secure` dies with the fixture and the pointer would otherwise
    // dangle into the next test.
    void SetUp() override { SyncCredentialCrypto::setSecureStorageForTesting(&secure); }
    void TearDown() override { SyncCredentialCrypto::setSecureStorageForTesting(nullptr); }

    QString seal(const QJsonObject& object, const QString& key)
    {
        return runTask(SyncCredentialCrypto::encryptJsonWithKey(object, key));
    }
    std::optional<QJsonObject> open(const QString& envelope, const QString& key)
    {
        return runTask(SyncCredentialCrypto::decryptJsonWithKey(envelope, key));
    }
    // Rebuilds the envelope with one member replaced, or removed when `value` is undefined.
    // QJsonObject sorts its keys, so the result also loses the written member order; the case
    // without iterations still opens, so reading doesn't depend on that order.
    static QString withMember(const QString& envelope, const QString& member, const QJsonValue& value)
    {
        QJsonObject object = QJsonDocument::fromJson(envelope.toUtf8()).object();
        if (value.isUndefined()) {
            object.remove(member);
        } else {
            object.insert(member, value);
        }
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }

    // Must stay declared before `secure`, which is initialised from it; members are built in
    // declaration order.
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    SecureStorageService secure{keychain};
    const QJsonObject tokens{{u"provider"_qs, u"onedrive"_qs}, {u"access_token"_qs, u"a-1"_qs}, {u"refresh_token"_qs, u"r-1"_qs}};
};

} // namespace

TEST_F(SyncCredentialCryptoTest, TheEnvelopeOpensOnlyWithItsKeyAndItsWholeText)
{
    const QString envelope = seal(tokens, u"correct horse"_qs);
    const QJsonObject form = QJsonDocument::fromJson(envelope.toUtf8()).object();
    // keys() comes back sorted, so this checks only which members exist. Their order is checked on
    // the raw text next.
    EXPECT_EQ(form.keys(), (QStringList{"ciphertext", "iterations", "kdf", "mac", "nonce", "salt", "v"}));
    EXPECT_TRUE(envelope.startsWith(u"{\"v\":1,\"kdf\":\"pbkdf2-hmac-sha256\",\"iterations\":120000,\"salt\":"_qs))
        << "members in their written order";
    EXPECT_EQ(QByteArray::fromBase64(form.value(u"salt"_qs).toString().toLatin1()).size(), 16);
    EXPECT_EQ(QByteArray::fromBase64(form.value(u"nonce"_qs).toString().toLatin1()).size(), 12);
    EXPECT_EQ(QByteArray::fromBase64(form.value(u"mac"_qs).toString().toLatin1()).size(), 16);
    EXPECT_FALSE(envelope.contains(u"a-1"_qs));
    const QString again = seal(tokens, u"correct horse"_qs);
    EXPECT_NE(again, envelope) << "fresh salt and nonce";

    QString flipped = envelope;
    // 14 is the length of the searched text itself, so `at` lands on the first base64 character of
    // the ciphertext.
    const qsizetype at = flipped.indexOf(u"\"ciphertext\":\""_qs) + 14;
    // Switching between A and B always changes the character and keeps it valid base64, so the
    // case tests altered data rather than a decoding error.
    flipped[at] = flipped[at] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    struct Case {
        const char* name;
        QString envelope;
        QString key;
        bool opens;
    };
    // Without an iterations member the envelope still opens, so the reader's default has to match
    // the 120000 used for sealing. The numeric cases sit one step outside the accepted range, and
    // "AAAA" decodes to 3 bytes where a nonce has 12.
    const Case cases[] = {
        {"good key", envelope, u"correct horse"_qs, true},
        {"second envelope", again, u"correct horse"_qs, true},
        {"wrong key", envelope, u"battery staple"_qs, false},
        {"empty key", envelope, QString(), false},
        {"truncated", envelope.left(envelope.size() - 20), u"correct horse"_qs, false},
        {"changed ciphertext", flipped, u"correct horse"_qs, false},
        {"no iterations member", withMember(envelope, u"iterations"_qs, QJsonValue::Undefined), u"correct horse"_qs, true},
        {"iterations below 10,000", withMember(envelope, u"iterations"_qs, 9999), u"correct horse"_qs, false},
        {"iterations above 10,000,000", withMember(envelope, u"iterations"_qs, 10000001), u"correct horse"_qs, false},
        {"iterations as text", withMember(envelope, u"iterations"_qs, u"120000"_qs), u"correct horse"_qs, false},
        {"short nonce", withMember(envelope, u"nonce"_qs, u"AAAA"_qs), u"correct horse"_qs, false},
        {"not JSON", u"not an envelope"_qs, u"correct horse"_qs, false},
        {"deep JSON", QString(u"["_qs).repeated(100000), u"correct horse"_qs, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QJsonObject> opened = open(c.envelope, c.key);
        ASSERT_EQ(opened.has_value(), c.opens);
        if (opened) {
            EXPECT_EQ(*opened, tokens);
        }
    }
}

TEST_F(SyncCredentialCryptoTest, StoredKeysDecideWhatOpens)
{
    // These checks need the empty keychain, so they come before the first saveSyncKey.
    EXPECT_FALSE(runTask(SyncCredentialCrypto::hasSyncKey()));
    EXPECT_EQ(runTask(SyncCredentialCrypto::encryptJson(tokens)), QString()) << "no key, no envelope";
    EXPECT_FALSE(runTask(SyncCredentialCrypto::canDecryptAll({}))) << "nothing opens without a key";

    const QString underOld = seal(tokens, u"old key"_qs);
    runTask(SyncCredentialCrypto::saveSyncKey(u"new key"_qs));
    EXPECT_TRUE(runTask(SyncCredentialCrypto::canDecryptAll({})));
    EXPECT_FALSE(runTask(SyncCredentialCrypto::decryptJson(underOld)));
    // The empty string stands for an entry with no credentials and doesn't count as a failure: the
    // same entry passes below once the old key is stored. Here `underOld` alone makes the result
    // false.
    EXPECT_FALSE(runTask(SyncCredentialCrypto::canDecryptAll({QString(), underOld})));
    // A key change that stopped half-way keeps the old key as the previous one.
    runTask(secure.putSecureData(SyncCredentialCrypto::previousSyncKeyKey, u"old key"_qs));
    // The current key is still "new key", so this succeeds only through the previous key.
    EXPECT_EQ(runTask(SyncCredentialCrypto::decryptJson(underOld)), tokens);
    const QString underNew = runTask(SyncCredentialCrypto::encryptJson(tokens));
    EXPECT_TRUE(runTask(SyncCredentialCrypto::canDecryptAll({QString(), underOld, underNew})));
    EXPECT_FALSE(keychain->value.contains(u"a-1"_qs)) << "the keychain holds keys, not this envelope's tokens";
}

TEST(MountCredentialCryptoTest, ScramblingRoundTripsAndStableIdsHashTheirParts)
{
    // The 40 characters run past the 32-byte key stream, and the second text has characters that
    // take several bytes in UTF-8.
    for (const QString& text : {u"https://dav.example/remote.php"_qs, u"ünïcode 用户"_qs, QString(40, QLatin1Char('x'))}) {
        SCOPED_TRACE(text.toStdString());
        const QString scrambled = MountCredentialCrypto::encrypt(text);
        EXPECT_NE(scrambled, text);
        EXPECT_EQ(MountCredentialCrypto::decrypt(scrambled), text);
    }
    EXPECT_EQ(MountCredentialCrypto::encrypt(QString()), QString());
    EXPECT_EQ(MountCredentialCrypto::decrypt(QString()), QString());
    EXPECT_EQ(MountCredentialCrypto::decrypt(u"not base64 !!"_qs), QString());
    // The key stream repeats every 32 bytes: byte 33 is XORed like byte 1.
    const QByteArray bytes = QByteArray::fromBase64(MountCredentialCrypto::encrypt(QString(33, QLatin1Char('a'))).toLatin1());
    // 33 ASCII letters give exactly 33 bytes, so nothing is added to the data. Equal letters at
    // indexes 0 and 32 then meet the same key byte.
    ASSERT_EQ(bytes.size(), 33);
    EXPECT_EQ(bytes.at(32), bytes.at(0));
    // The parts are joined with colons before hashing. An empty last part keeps its colon, hence
    // the one at the end of the expected input.
    EXPECT_EQ(MountCredentialCrypto::generateStableId(u"webdav"_qs, u"https://dav.example/"_qs, QString()),
              QString::fromLatin1(QCryptographicHash::hash("webdav:https://dav.example/:", QCryptographicHash::Sha256).toHex()));
}
