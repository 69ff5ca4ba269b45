/*
 * Checks that redactSecrets replaces secret values in log-like text and keeps the names and the
 * text around them.
 */
#include "platform/secret_redaction.h"

#include <gtest/gtest.h>

TEST(SecretRedaction, TokensKeysSignaturesAndAuthorizationValuesAreRemoved)
{
    // The Authorization value is removed up to the end of its line, scheme included. The last row
    // holds no secret and must come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"GET /x?access_token=abc.def&page=2", "GET /x?access_token=<redacted>&page=2"},
        {"refresh_token=r1 sign=99ff", "refresh_token=<redacted> sign=<redacted>"},
        {R"({"appKey": "k-123", "name": "n"})", R"({"appKey": "<redacted>", "name": "n"})"},
        {"Authorization: Bearer eyJ.x.y\nnext line", "Authorization: <redacted>\nnext line"},
        {"authorization=Basic dTpw", "authorization=<redacted>"},
        {"Connection refused by 127.0.0.1:21", "Connection refused by 127.0.0.1:21"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(redactSecrets(QString::fromUtf8(text)), QString::fromUtf8(expected)) << text;
    }
}
