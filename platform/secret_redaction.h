#pragma once

#include <QString>

// The text with the values of tokens, keys, signatures and Authorization headers replaced
// by "<redacted>": in query and form pairs ("access_token=..."), JSON members
// ("\"appKey\": \"...\"") and header lines. For error texts and stacks that go to a log.
QString redactSecrets(const QString& text);
