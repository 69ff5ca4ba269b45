#include "reader_core/src/chinese_conversion/reader_chinese_conversion.h"

#include "reader_core/src/chinese_conversion/reader_chinese_conversion_tables.h"

#include <array>
#include <memory>

namespace {

// Indexed by code unit; 0 where the unit is no key. Every character of the tables lies in
// the basic plane, so surrogates never match.
using Table = std::array<char16_t, 0x10000>;

const Table& toTraditional()
{
    static const std::unique_ptr<Table> table = [] {
        auto built = std::make_unique<Table>();
        built->fill(0);
        for (int i = 0; i < kPairedCount; ++i) {
            (*built)[kPairedSimplified[i]] = kPairedTraditional[i];
        }
        return built;
    }();
    return *table;
}

const Table& toSimplified()
{
    static const std::unique_ptr<Table> table = [] {
        auto built = std::make_unique<Table>();
        built->fill(0);
        for (int i = 0; i < kOneWayCount; ++i) {
            (*built)[kOneWaySimplified[2 * i]] = kOneWaySimplified[2 * i + 1];
        }
        for (int i = 0; i < kPairedCount; ++i) {
            if (kPairedSimplified[i] != kPairedTraditional[i]) {
                (*built)[kPairedTraditional[i]] = kPairedSimplified[i];
            }
        }
        return built;
    }();
    return *table;
}

QString convertWith(const QString& text, const Table& table)
{
    QString result = text;
    // Copy on first change only, so text without keys stays shared.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t mapped = table[text.at(i).unicode()];
        if (mapped != 0 && mapped != text.at(i).unicode()) {
            result[i] = QChar(mapped);
        }
    }
    return result;
}

} // namespace

QString ReaderChineseConversion::convert(const QString& text, const QString& mode)
{
    if (mode == u"traditional") {
        return convertWith(text, toTraditional());
    }
    if (mode == u"simplified") {
        return convertWith(text, toSimplified());
    }
    return text;
}
