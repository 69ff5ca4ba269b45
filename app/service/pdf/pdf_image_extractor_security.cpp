// The standard security handler: file keys from the user or the owner password, and the
// decryption of streams and strings (RC4, AES-128 and AES-256).
#include "app/service/pdf/pdf_image_extractor.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace detail {

namespace {

// Both roles of these 32 bytes need them exact: they fill up short passwords before hashing, and
// they are the known text that the user password check encrypts and compares with /U. Changing one
// byte would make the checks for revisions below 5 reject correct passwords.
const unsigned char kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                    0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                    0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

QByteArray paddingString()
{
    return QByteArray(reinterpret_cast<const char*>(kPadding), 32);
}

// An empty result means the digest failed. Callers need no separate check, because an empty hash
// cannot equal the 16 or 32 stored bytes it is compared with, and aesCbc refuses a key cut from
// it.
QByteArray digest(const EVP_MD* type, const QByteArray& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), out, &length, type, nullptr) != 1) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(out), int(length));
}

QByteArray md5(const QByteArray& data)
{
    return digest(EVP_md5(), data);
}

// AES-CBC with the given key (16 or 32 bytes); `pad` removes PKCS#7 padding and falls back to
// the unpadded output when the padding is broken. Empty when the cipher refuses.
QByteArray aesCbc(const QByteArray& key, const QByteArray& iv, const QByteArray& data, bool encrypt, bool pad)
{
    // Sizes other than 32 select AES-128 here, and the size check that follows turns away anything
    // that is not exactly 16 or 32 bytes.
    const EVP_CIPHER* cipher = key.size() == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
    if ((key.size() != 16 && key.size() != 32) || iv.size() != 16 || data.size() % 16 != 0) {
        return {};
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // EVP_CipherUpdate may write up to one block more than its input, hence the 16 spare bytes;
    // the resize further down cuts the buffer to what was really written.
    QByteArray out(data.size() + 16, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    // The chain stops at the first failure, including a null context, which EVP_CIPHER_CTX_free
    // accepts. OpenSSL's own padding is switched off so that a damaged final block does not make
    // EVP_CipherFinal_ex fail and lose the whole output.
    bool ok = ctx
        && EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                             reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0)
            == 1
        && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1
        && EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                            reinterpret_cast<const unsigned char*>(data.constData()), int(data.size()))
            == 1
        && EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + written, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        return {};
    }
    out.resize(written + last);
    // The last byte gives the padding length, and every padding byte must repeat it. Output ending
    // in 04 04 04 04 loses four bytes; output ending in 07 04 04 04 stays whole, since only three
    // of the four expected bytes match.
    if (pad && !out.isEmpty()) {
        const int count = static_cast<unsigned char>(out.back());
        if (count >= 1 && count <= 16 && count <= out.size()
            && std::all_of(out.end() - count, out.end(), [count](char c) { return static_cast<unsigned char>(c) == count; })) {
            out.chop(count);
        }
    }
    return out;
}

// A value of 0 returns the key unchanged, which the owner password loop relies on for its last
// pass.
QByteArray xorKey(const QByteArray& key, int value)
{
    QByteArray out = key;
    for (char& c : out) {
        c = char(static_cast<unsigned char>(c) ^ value);
    }
    return out;
}

// Turns a length in bits into a key size that an MD5 result can supply: 40 gives 5, 128 gives 16,
// and 0 or 4096 are pulled to 5 and 16.
int keyBytes(int lengthBits)
{
    return std::clamp(lengthBits / 8, 5, 16);
}

// The lowest byte comes first whatever the byte order of the machine: permissions of -44, or
// 0xFFFFFFD4, become D4 FF FF FF.
QByteArray littleEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i) {
        out += char((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// The hash of revision 6 (and the plain SHA-256 of revision 5).
QByteArray aes256Hash(const QByteArray& password, const QByteArray& salt, const QByteArray& userKey, int revision)
{
    QByteArray k = digest(EVP_sha256(), password + salt + userKey);
    if (revision < 6) {
        return k;
    }
    // At most 64 + 256 rounds: the loop ends once the last byte is no greater than round - 32.
    for (int round = 0;; ++round) {
        // k is 32, 48 or 64 bytes long, depending on the digest chosen in the round before, so
        // this text has to be rebuilt each time.
        const QByteArray once = password + k + userKey;
        QByteArray k1;
        k1.reserve(once.size() * 64);
        // Repeating the text 64 times makes its length a multiple of 16 whatever the password
        // length, so aesCbc can take it without padding.
        for (int i = 0; i < 64; ++i) {
            k1 += once;
        }
        const QByteArray e = aesCbc(k.left(16), k.mid(16, 16), k1, true, false);
        if (e.isEmpty()) {
            return {};
        }
        // The choice is the first 16 bytes, read as one big number, modulo 3. Since 256 leaves
        // remainder 1 when divided by 3, the plain sum of the bytes has the same remainder and no
        // wide arithmetic is needed.
        int sum = 0;
        for (int i = 0; i < 16; ++i) {
            sum += static_cast<unsigned char>(e[i]);
        }
        const EVP_MD* next = sum % 3 == 0 ? EVP_sha256() : (sum % 3 == 1 ? EVP_sha384() : EVP_sha512());
        k = digest(next, e);
        // round counts from zero, so 64 rounds are done when it is 63, and a last byte of up to 32
        // ends the loop there. Each further round allows one more, so even 255 ends it at round
        // 286.
        if (round >= 63 && static_cast<unsigned char>(e.back()) <= round - 31) {
            break;
        }
    }
    // The last digest may be 48 or 64 bytes long, but the callers compare or use exactly 32.
    return k.left(32);
}

} // namespace

// RC4 is its own inverse, so the same call encrypts in the password checks and decrypts file data.
// The state is local, and each call starts the key stream afresh.
QByteArray PdfImageExtractor::rc4(const QByteArray& key, const QByteArray& data)
{
    // An empty key would make the modulo in the key schedule divide by zero.
    if (key.isEmpty()) {
        return data;
    }
    std::array<unsigned char, 256> s{};
    for (int i = 0; i < 256; ++i) {
        s[size_t(i)] = static_cast<unsigned char>(i);
    }
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[size_t(i)] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
        std::swap(s[size_t(i)], s[size_t(j)]);
    }
    QByteArray out(data.size(), Qt::Uninitialized);
    int i = 0;
    int j = 0;
    for (qsizetype n = 0; n < data.size(); ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[size_t(i)]) & 0xFF;
        std::swap(s[size_t(i)], s[size_t(j)]);
        out[n] = char(static_cast<unsigned char>(data[n]) ^ s[size_t((s[size_t(i)] + s[size_t(j)]) & 0xFF)]);
    }
    return out;
}

// The result is exactly 32 bytes: a five-character password gets 27 bytes of padding, an empty one
// becomes the padding itself, and a longer one is cut. A password that already has 32 bytes passes
// through unchanged, which lets verifyOwnerPassword hand over a recovered, already padded one.
QByteArray PdfImageExtractor::padPassword(const QByteArray& password)
{
    const QByteArray head = password.left(32);
    return head + paddingString().left(32 - head.size());
}

QByteArray PdfImageExtractor::computeEncryptionKey(const QByteArray& password, int revision, int lengthBits,
                                                   const QByteArray& owner, qint32 permissions,
                                                   const QByteArray& fileId, bool encryptMetadata)
{
    const int n = keyBytes(lengthBits);
    // The order of the parts is fixed by the PDF standard; the hash depends on it, so swapping two
    // parts gives a wrong key for every file.
    QByteArray input = padPassword(password) + owner + littleEndian(quint32(permissions), 4) + fileId;
    if (revision >= 4 && !encryptMetadata) {
        input += QByteArray(4, char(0xFF));
    }
    QByteArray hash = md5(input);
    if (revision >= 3) {
        // Each pass hashes only the first n bytes, not the whole digest, so for keys shorter than
        // 16 bytes n affects the loop as well as the final cut.
        for (int i = 0; i < 50; ++i) {
            hash = md5(hash.left(n));
        }
    }
    return hash.left(n);
}

// The password is tested by deriving the key, rebuilding what /U should hold and comparing. A
// match returns the file key itself, so the caller need not derive it again.
std::optional<QByteArray> PdfImageExtractor::verifyUserPassword(const QByteArray& password, int revision,
                                                                int lengthBits, const QByteArray& owner,
                                                                const QByteArray& user, qint32 permissions,
                                                                const QByteArray& fileId, bool encryptMetadata)
{
    const QByteArray key =
        computeEncryptionKey(password, revision, lengthBits, owner, permissions, fileId, encryptMetadata);
    if (revision < 3) {
        const QByteArray check = rc4(key, paddingString());
        const qsizetype length = std::min(check.size(), user.size());
        // Without the length test an empty /U would compare equal to an empty prefix, and any
        // password would be accepted.
        return length > 0 && check.left(length) == user.left(length) ? std::optional(key) : std::nullopt;
    }
    // From revision 3 on, the known text is a hash that includes the file ID, encrypted 20 times:
    // once with the key, then with the key XORed with 1 to 19.
    QByteArray x = rc4(key, md5(paddingString() + fileId));
    for (int i = 1; i <= 19; ++i) {
        x = rc4(xorKey(key, i), x);
    }
    // Only the first 16 bytes of /U carry the check value; the rest is arbitrary filler and must
    // not be compared.
    return user.size() >= 16 && x.left(16) == user.left(16) ? std::optional(key) : std::nullopt;
}

// The owner password does not give the file key directly. It yields the RC4 key that decrypts /O
// into the padded user password, which then goes through verifyUserPassword. A wrong owner
// password therefore shows up only there, as a failed match.
std::optional<QByteArray> PdfImageExtractor::verifyOwnerPassword(const QByteArray& password, int revision,
                                                                 int lengthBits, const QByteArray& owner,
                                                                 const QByteArray& user, qint32 permissions,
                                                                 const QByteArray& fileId, bool encryptMetadata)
{
    QByteArray d = md5(padPassword(password));
    if (revision >= 3) {
        for (int i = 0; i < 50; ++i) {
            d = md5(d);
        }
    }
    const QByteArray k = d.left(keyBytes(lengthBits));
    QByteArray x = owner;
    if (revision >= 3) {
        // The passes run from 19 down to 0, undoing in reverse the encryption that made /O; the
        // pass with 0 uses the plain key.
        for (int i = 19; i >= 0; --i) {
            x = rc4(xorKey(k, i), x);
        }
    } else {
        x = rc4(k, owner);
    }
    return verifyUserPassword(x, revision, lengthBits, owner, user, permissions, fileId, encryptMetadata);
}

// Gives nothing for a missing value, for a nested dictionary, which also starts with '<', and for
// an odd number of digits. White space between digits is dropped first, so it does not affect that
// count.
std::optional<QByteArray> PdfImageExtractor::parseHexString(const QByteArray& dict, const QByteArray& key)
{
    const std::optional<QByteArray> value = dictVal(dict, key);
    if (!value || !value->startsWith('<') || value->startsWith("<<")) {
        return std::nullopt;
    }
    QByteArray digits;
    for (char c : value->mid(1)) {
        if (c == '>') {
            break;
        }
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != '\0') {
            digits += c;
        }
    }
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    return parsePdfHexString('<' + digits + '>');
}

std::optional<QByteArray> PdfImageExtractor::stringVal(const QByteArray& dict, const QByteArray& key)
{
    // The encryption dictionary's own level only: crypt filters nest their own keys.
    const std::optional<QByteArray> value = topLevelVal(dict, key);
    if (!value) {
        return std::nullopt;
    }
    if (value->startsWith('(')) {
        return parsePdfStringLiteral(*value);
    }
    // parseHexString looks its value up by key, so the value already found at the top level is
    // wrapped in a small text holding just that one entry.
    return parseHexString(key + ' ' + *value, key);
}

std::optional<QByteArray> PdfImageExtractor::trailerDict()
{
    // Read once: the key set-up asks for it up to three times.
    if (!trailer_) {
        trailer_ = findTrailerDict();
    }
    return *trailer_;
}

std::optional<QByteArray> PdfImageExtractor::findTrailerDict()
{
    const qint64 n = source_.size();
    const QByteArray keyword = QByteArrayLiteral("trailer");
    // The scan goes backwards from the last position where the seven-letter keyword fits, so the
    // trailer nearest the end of the file wins. It gives up after about 10,000 bytes.
    for (qint64 at = n - 7; at >= 0 && at >= n - 10000; --at) {
        if (!matchBytes(at, keyword)) {
            continue;
        }
        const qint64 open = source_.indexOf(QByteArrayLiteral("<<"), at + keyword.size(), n);
        if (open < 0) {
            continue;
        }
        // The copy is capped at 1 MiB, so a dictionary that is never closed cannot pull in the
        // rest of a large file.
        return readDictBracket(copyOf(open, std::min<qint64>(n - open, 1 << 20)), 0);
    }
    // Files with cross-reference streams keep the trailer's entries in the last such stream.
    std::optional<std::pair<qint64, QByteArray>> last;
    for (const qint64 object : order_) {
        const QByteArray dict = readObjDict(object);
        // This needs every object number in order_ to have a known offset. The position in the
        // file, not the object number, decides which stream counts as the last.
        const qint64 offset = *offsetOf(object);
        if (hasType(dict, QByteArrayLiteral("XRef"), true) && (!last || offset > last->first)) {
            last.emplace(offset, dict);
        }
    }
    return last ? std::optional(last->second) : std::nullopt;
}

std::optional<qint64> PdfImageExtractor::findTrailerEncryptRef()
{
    const std::optional<QByteArray> trailer = trailerDict();
    return trailer ? resolveRef(dictVal(*trailer, QByteArrayLiteral("/Encrypt"))) : std::nullopt;
}

std::optional<QByteArray> PdfImageExtractor::findFileId()
{
    // The trailer's own /ID first: the last 50,000 bytes may not reach it behind a large
    // cross-reference stream.
    if (const std::optional<QByteArray> trailer = trailerDict()) {
        if (const std::optional<QByteArray> ids = dictVal(*trailer, QByteArrayLiteral("/ID"))) {
            // Drops the opening bracket of the array. Only the first of the two IDs goes into the
            // key computation.
            const QByteArray inner = ids->mid(1).trimmed();
            std::optional<QByteArray> first = inner.startsWith('(') ? parsePdfStringLiteral(inner)
                                                                    : parsePdfHexString(inner);
            if (first && !first->isEmpty()) {
                return first;
            }
        }
    }
    const QByteArray tail = copyOf(source_.size() - 50000, 50000);
    const QByteArray key = QByteArrayLiteral("/ID");
    // The fallback accepts only the form /ID [<hex digits>, with optional white space before the
    // bracket and before the '<'. Any other hit, such as a longer name that begins with /ID, is
    // passed over and the search goes on.
    for (qsizetype at = tail.indexOf(key); at >= 0; at = tail.indexOf(key, at + 1)) {
        qsizetype i = at + key.size();
        auto skip = [&tail](qsizetype j) {
            while (j < tail.size() && (tail[j] == ' ' || tail[j] == '\n' || tail[j] == '\r' || tail[j] == '\t'
                                       || tail[j] == '\f' || tail[j] == '\v')) {
                ++j;
            }
            return j;
        };
        i = skip(i);
        if (i >= tail.size() || tail[i] != '[') {
            continue;
        }
        i = skip(i + 1);
        if (i >= tail.size() || tail[i] != '<') {
            continue;
        }
        qsizetype j = i + 1;
        while (j < tail.size() && std::isxdigit(static_cast<unsigned char>(tail[j]))) {
            ++j;
        }
        if (j == i + 1 || j >= tail.size() || tail[j] != '>') {
            continue;
        }
        QByteArray digits = tail.mid(i + 1, j - i - 1);
        // A leftover half byte is dropped: the digits ABC give the single byte AB.
        if (digits.size() % 2 != 0) {
            digits.chop(1);
        }
        return QByteArray::fromHex(digits);
    }
    return std::nullopt;
}

// Has three outcomes: a referenced encryption dictionary is passed to tryDecryptWithObj, a direct
// one marks the file unreadable, and with none at all the members keep their state and the file is
// treated as plain.
void PdfImageExtractor::tryDecryptPdf()
{
    std::optional<qint64> encrypt;
    for (const qint64 object : order_) {
        const QByteArray dict = readObjDict(object);
        if (hasType(dict, QByteArrayLiteral("Catalog"), true)) {
            encrypt = resolveRef(dictVal(dict, QByteArrayLiteral("/Encrypt")));
            break;
        }
    }
    // The catalog may sit in an object stream, not read yet: the trailer names the dictionary.
    if (!encrypt) {
        encrypt = findTrailerEncryptRef();
    }
    if (!encrypt) {
        if (const std::optional<QByteArray> trailer = trailerDict();
            trailer && dictVal(*trailer, QByteArrayLiteral("/Encrypt"))) {
            unreadable_ = true; // a direct encryption dictionary
        }
        return;
    }
    tryDecryptWithObj(*encrypt);
}

// Cipher::none means the data is stored as it is, while an empty optional means a method this code
// does not know. The caller must keep the two apart, because only the second makes the file
// unreadable.
std::optional<PdfImageExtractor::Cipher> PdfImageExtractor::cipherOf(const QByteArray& encrypt,
                                                                     const QByteArray& filterKey) const
{
    const std::optional<QByteArray> name = topLevelVal(encrypt, filterKey);
    if (!name || *name == "/Identity") {
        return Cipher::none;
    }
    const std::optional<QByteArray> filters = topLevelVal(encrypt, QByteArrayLiteral("/CF"));
    const std::optional<QByteArray> filter = filters ? dictVal(*filters, *name) : std::nullopt;
    const std::optional<QByteArray> method = filter ? dictVal(*filter, QByteArrayLiteral("/CFM")) : std::nullopt;
    if (!method || *method == "/None") {
        return Cipher::none;
    }
    if (*method == "/V2") {
        return Cipher::rc4;
    }
    if (*method == "/AESV2") {
        return Cipher::aes128;
    }
    if (*method == "/AESV3") {
        return Cipher::aes256;
    }
    return std::nullopt;
}

// /U and /O share one layout: 32 bytes of hash, 8 bytes of salt for checking the password, and 8
// bytes of salt for deriving the key. The password only unlocks the file key, which is stored
// encrypted in /UE and again in /OE.
std::optional<QByteArray> PdfImageExtractor::tryAes256(const QByteArray& encrypt, int revision) const
{
    const std::optional<QByteArray> owner = stringVal(encrypt, QByteArrayLiteral("/O"));
    const std::optional<QByteArray> user = stringVal(encrypt, QByteArrayLiteral("/U"));
    const std::optional<QByteArray> ownerKey = stringVal(encrypt, QByteArrayLiteral("/OE"));
    const std::optional<QByteArray> userKey = stringVal(encrypt, QByteArrayLiteral("/UE"));
    if (!owner || !user || !ownerKey || !userKey || owner->size() < 48 || user->size() < 48 || ownerKey->size() < 32
        || userKey->size() < 32) {
        return std::nullopt;
    }
    const QByteArray password = password_.toUtf8().left(127);
    const QByteArray u48 = user->left(48);
    const QByteArray zeroIv(16, '\0');
    // A failed hash is empty and cannot equal these 32 bytes, so an error here counts as a wrong
    // password.
    if (aes256Hash(password, user->mid(32, 8), {}, revision) == user->left(32)) {
        // The second salt gives a different hash from the one stored in the file. That hash is the
        // AES key for /UE, used with a zero vector and without padding, since the content is
        // exactly two blocks.
        const QByteArray key = aes256Hash(password, user->mid(40, 8), {}, revision);
        const QByteArray file = aesCbc(key, zeroIv, userKey->left(32), false, false);
        return file.size() == 32 ? std::optional(file) : std::nullopt;
    }
    // The owner's hashes also take in the 48 bytes of /U, both for the check and for the key.
    if (aes256Hash(password, owner->mid(32, 8), u48, revision) == owner->left(32)) {
        const QByteArray key = aes256Hash(password, owner->mid(40, 8), u48, revision);
        const QByteArray file = aesCbc(key, zeroIv, ownerKey->left(32), false, false);
        return file.size() == 32 ? std::optional(file) : std::nullopt;
    }
    return std::nullopt;
}

void PdfImageExtractor::tryDecryptWithObj(qint64 object)
{
    const QByteArray encrypt = readObjDict(object);
    // Whatever stops below leaves the streams as stored, and marks them unreadable.
    unreadable_ = true;
    if (encrypt.isEmpty()) {
        return;
    }
    const std::optional<QByteArray> filter = topLevelVal(encrypt, QByteArrayLiteral("/Filter"));
    if (!filter || !filter->contains("/Standard")) {
        return;
    }
    // Stored before the key is worked out, because streamIsEncrypted and decryptString use it to
    // leave the encryption dictionary itself alone.
    encryptObject_ = object;
    const int version = int(std::clamp<qint64>(topLevelInt(encrypt, QByteArrayLiteral("/V")).value_or(0), 0, 10));
    const int revision = int(std::clamp<qint64>(topLevelInt(encrypt, QByteArrayLiteral("/R")).value_or(0), 0, 10));
    // Writers store the flags as a signed or an unsigned number. Masking to 32 bits makes -44 and
    // 4294967252 the same value, as the key hash needs the same four bytes for both.
    const qint32 permissions = qint32(quint32(topLevelInt(encrypt, QByteArrayLiteral("/P")).value_or(0) & 0xFFFFFFFF));
    const std::optional<QByteArray> metadata = topLevelVal(encrypt, QByteArrayLiteral("/EncryptMetadata"));
    // Metadata counts as encrypted unless the entry says false. The setting affects both the key
    // hash and which streams are decrypted later.
    encryptMetadata_ = !(metadata && metadata->contains("false"));

    std::optional<QByteArray> key;
    if (version >= 5 || revision >= 5) {
        key = tryAes256(encrypt, revision);
    } else {
        // Crypt filters fix a 128-bit key; their own /Length is in bytes and not the key's.
        const int lengthBits = version >= 4 ? 128 : int(std::clamp<qint64>(topLevelInt(encrypt, QByteArrayLiteral("/Length")).value_or(40), 0, 4096));
        const std::optional<QByteArray> owner = stringVal(encrypt, QByteArrayLiteral("/O"));
        const std::optional<QByteArray> user = stringVal(encrypt, QByteArrayLiteral("/U"));
        const std::optional<QByteArray> fileId = findFileId();
        if (!owner || !user || !fileId) {
            return;
        }
        const QByteArray password = password_.toUtf8();
        // The same password is tried as the user's first and then as the owner's, so the person
        // opening the file need not say which one it is.
        key = verifyUserPassword(password, revision, lengthBits, *owner, *user, permissions, *fileId, encryptMetadata_);
        if (!key) {
            key = verifyOwnerPassword(password, revision, lengthBits, *owner, *user, permissions, *fileId,
                                      encryptMetadata_);
        }
    }
    if (!key) {
        return;
    }
    // From version 4 on, streams and strings may use different ciphers, each named by its own
    // entry. Earlier versions have no crypt filters and use RC4 for both.
    if (version >= 4) {
        const std::optional<Cipher> streams = cipherOf(encrypt, QByteArrayLiteral("/StmF"));
        const std::optional<Cipher> strings = cipherOf(encrypt, QByteArrayLiteral("/StrF"));
        if (!streams || !strings) {
            return; // a crypt filter method of another kind
        }
        streamCipher_ = *streams;
        stringCipher_ = *strings;
    } else {
        streamCipher_ = Cipher::rc4;
        stringCipher_ = Cipher::rc4;
    }
    // Reached only with a verified key and two known ciphers; every earlier return leaves
    // unreadable_ set.
    unreadable_ = false;
    encrypted_ = true;
    if (!encryptionKey_) {
        encryptionKey_ = key;
    }
}

// Needs encryptionKey_ to be set, which decryptWith checks before calling. AES-256 uses the file
// key for every object; the other ciphers mix in the object number, so equal data in two objects
// encrypts differently.
QByteArray PdfImageExtractor::objectKey(qint64 object, Cipher cipher) const
{
    const QByteArray& key = *encryptionKey_;
    if (cipher == Cipher::aes256) {
        return key;
    }
    // Three low bytes of the object number, lowest first, then two zero bytes for generation 0:
    // object 258 adds 02 01 00 00 00.
    QByteArray input = key + littleEndian(quint32(object & 0xFFFFFF), 3) + QByteArray(2, '\0');
    if (cipher == Cipher::aes128) {
        input += "sAlT";
    }
    // A 5-byte file key gives a 10-byte object key; a 16-byte one stays at 16, the full length of
    // an MD5 result.
    return md5(input).left(std::min<qsizetype>(key.size() + 5, 16));
}

QByteArray PdfImageExtractor::decryptWith(Cipher cipher, qint64 object, const QByteArray& data) const
{
    if (cipher == Cipher::none || !encryptionKey_) {
        return data;
    }
    const QByteArray key = objectKey(object, cipher);
    if (cipher == Cipher::rc4) {
        return rc4(key, data);
    }
    // AES: a 16-byte initialisation vector, then whole blocks.
    if (data.size() < 32) {
        return {};
    }
    // Stray bytes after the last whole block are ignored, as aesCbc would refuse the length: 50
    // bytes leave 34 after the vector, of which 32 are decrypted.
    const qsizetype whole = (data.size() - 16) / 16 * 16;
    return aesCbc(key, data.left(16), data.mid(16, whole), false, true);
}

bool PdfImageExtractor::streamIsEncrypted(qint64 object, const QByteArray& dict) const
{
    // Cross-reference streams are never encrypted, since a reader needs them before it can have a
    // key.
    if (object == encryptObject_ || hasType(dict, QByteArrayLiteral("XRef"), true)) {
        return false;
    }
    if (!encryptMetadata_ && hasType(dict, QByteArrayLiteral("Metadata"), true)) {
        return false;
    }
    // A stream with its own Identity crypt filter is stored plain.
    const std::optional<QByteArray> filter = dictVal(dict, QByteArrayLiteral("/Filter"));
    if (filter && filter->contains("/Crypt")) {
        const std::optional<QByteArray> name = dictVal(dict, QByteArrayLiteral("/Name"));
        // A /Crypt filter without a name defaults to Identity, so the stream counts as plain.
        return name && *name != "/Identity";
    }
    return true;
}

// Does not ask whether this stream is encrypted at all; that is the separate question
// streamIsEncrypted answers.
QByteArray PdfImageExtractor::decryptStream(qint64 object, const QByteArray& data) const
{
    return decryptWith(streamCipher_, object, data);
}

QByteArray PdfImageExtractor::decryptString(qint64 object, const QByteArray& bytes) const
{
    // Strings inside an object stream were already decrypted together with that stream, so a
    // second pass would garble them.
    if (!encrypted_ || object == encryptObject_ || objStmObjects_.contains(object)) {
        return bytes;
    }
    return decryptWith(stringCipher_, object, bytes);
}

} // namespace detail
