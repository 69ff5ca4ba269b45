// A user's regular expression: byte 0 holds the flags, the text up to the first 0x1E byte
// is the pattern and the rest the subject searched, with the time limit rules run with.
#include "fuzz/fuzz_support.h"
#include "platform/ecma_reg_exp.h"
#include "platform/tarvo_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const QByteArray input = fuzz::bytes(data + 1, size - 1);
    const qsizetype cut = input.indexOf('\x1e');
    const QString pattern = QString::fromUtf8(cut < 0 ? input : input.left(cut));
    const QString subject = cut < 0 ? QStringLiteral("Chapter 12 第十二章 abc ABC 123\n") : QString::fromUtf8(input.mid(cut + 1));
    EcmaRegExp::Options options;
    options.caseSensitive = data[0] & 1;
    options.multiLine = data[0] & 2;
    options.dotAll = data[0] & 4;
    options.unicode = data[0] & 8;
    options.timeLimitSteps = 50;
    try {
        const EcmaRegExp expression(pattern, options);
        for (const EcmaMatch& match : expression.allMatches(subject)) {
            for (int group = 0; group <= expression.captureCount(); ++group) {
                match.groupText(subject, group);
            }
        }
        EcmaRegExp(EcmaRegExp::escape(pattern), options).match(pattern);
    } catch (const TarvoError&) {
    }
    return 0;
}
