#include "reader_core/src/layout/reader_horizontal_punctuation/reader_horizontal_punctuation.h"

#include "platform/ecma_reg_exp.h"

#include <QStringList>

namespace {

constexpr char16_t fullStop = 0xFF0E;      // ．
constexpr char16_t fullBar = 0xFF5C;       // ｜
constexpr char16_t middleDot = 0x30FB;     // ・
constexpr char16_t emDash = 0x2014;        // —
constexpr char16_t fullComma = 0xFF0C;     // ，

// The characters Chinese uses to transliterate foreign names, simplified and traditional.
#define TARVO_NAME_SET                                                                                               \
    "阿埃艾爱愛安昂奥奧巴芭白拜班邦鲍鮑保贝貝本比彼毕畢宾賓波博伯布普卜查察彻徹切达達戴丹道德登迪狄蒂丁东東杜多朵敦顿頓" \
    "俄厄恩尔爾法范梵凡菲斐费費芬冯馮佛福弗夫伏盖蓋甘冈岡高戈哥格葛古哈海汉漢翰赫亨侯胡华華霍吉基贾賈加迦嘉简簡杰傑金卡" \
    "喀凯凱康柯科克库庫昆拉莱萊赖賴兰蘭蓝藍朗劳勞勒雷蕾黎李里理莉丽麗利廉连連列琳林刘劉卢盧鲁魯路露罗羅洛伦倫仑侖吕呂马" \
    "馬玛瑪麦麥迈邁曼梅美蒙米密缪繆莫摩墨穆姆木纳納娜奈南尼妮宁寧纽紐诺諾欧歐帕潘佩培裴彭皮珀齐齊契乔喬琼瓊丘让讓仁瑞若" \
    "萨薩塞赛賽桑森莎沙珊尚绍紹舍圣聖施史士什舒斯丝絲苏蘇索塔泰坦汤湯唐陶特提缇緹田廷托图圖瓦万萬威韦韋维維伟偉魏温溫文" \
    "沃乌烏伍武吴吳西希席夏谢謝辛休修雪雅亚亞耶叶葉伊依因尹英尤优優于宇约約泽澤兹茲佐祖宗尊"

const EcmaRegExp& nameWord()
{
    static const EcmaRegExp re(QStringLiteral("^[" TARVO_NAME_SET "]{2,16}$"));
    return re;
}

const EcmaRegExp& nameChain()
{
    static const EcmaRegExp re(QStringLiteral("[" TARVO_NAME_SET "A-Za-z0-9Ａ-Ｚａ-ｚ０-９．]+"));
    return re;
}

const EcmaRegExp& nameInitial()
{
    static const EcmaRegExp re(QStringLiteral("^[A-ZＡ-Ｚ]$"));
    return re;
}

const EcmaRegExp& han()
{
    static const EcmaRegExp re(QStringLiteral("[\\u3400-\\u9fff]"));
    return re;
}

const EcmaRegExp& continuation()
{
    static const EcmaRegExp re(
        QStringLiteral("^(看來|看来|原來|原来|然而|但是|其實|其实|也就是|這就是|这就是|換句話說|换句话说)"));
    return re;
}

const EcmaRegExp& dashBlocker()
{
    static const EcmaRegExp re(QStringLiteral("[|｜=<>+×÷/\\ufffc]"));
    return re;
}

#undef TARVO_NAME_SET

bool endsSentence(char16_t unit)
{
    return unit == u'。' || unit == u'！' || unit == u'？' || unit == u'!' || unit == u'?';
}

bool isLineBreak(char16_t unit)
{
    return unit == u'\n' || unit == u'\r' || unit == 0x2028 || unit == 0x2029;
}

// Counts what `han` matches; the class is one range of BMP code units, so a plain range test
// per code unit finds the same and keeps long sentences cheap.
int countHan(QStringView part)
{
    int count = 0;
    for (QChar unit : part) {
        count += unit.unicode() >= 0x3400 && unit.unicode() <= 0x9fff;
    }
    return count;
}

bool isName(const QString& chain)
{
    const QStringList parts = chain.split(QChar(fullStop));
    if (parts.size() < 2) {
        return false;
    }
    bool anyWord = false;
    for (const QString& part : parts) {
        const bool word = nameWord().hasMatch(part);
        if (!word && !nameInitial().hasMatch(part)) {
            return false;
        }
        anyWord = anyWord || word;
    }
    return anyWord;
}

}  // namespace

bool ReaderHorizontalPunctuation::narrativeDash(const QString& text, int i)
{
    const int n = int(text.size());
    if (i <= 0 || i + 2 >= n || text.at(i + 1).unicode() != fullBar) {
        return false;
    }
    if (!han().hasMatch(text.mid(i - 1, 1)) || !han().hasMatch(text.mid(i + 2, 1))) {
        return false;
    }
    int start = i;
    while (start > 0 && !endsSentence(text.at(start - 1).unicode()) && !isLineBreak(text.at(start - 1).unicode())) {
        --start;
    }
    int end = i + 2;
    while (end < n && !endsSentence(text.at(end).unicode()) && !isLineBreak(text.at(end).unicode())) {
        ++end;
    }
    if (end == n || isLineBreak(text.at(end).unicode())) {
        return false;
    }
    const QString before = text.mid(start, i - start);
    const QString after = text.mid(i + 2, end - i - 2);
    if (dashBlocker().hasMatch(before) || dashBlocker().hasMatch(after)) {
        return false;
    }
    const int hanBefore = countHan(before);
    const int hanAfter = countHan(after);
    if (hanBefore < 4 || hanAfter < 4 || hanBefore + hanAfter < 12) {
        return false;
    }
    return before.contains(QChar(fullComma)) || after.contains(QChar(fullComma)) || continuation().hasMatch(after);
}

QString ReaderHorizontalPunctuation::adapt(const QString& text)
{
    static const QString barPair = QString(2, QChar(fullBar));
    if (!text.contains(QChar(fullStop)) && !text.contains(barPair)) {
        return text;
    }
    QString out = text;
    bool changed = false;
    if (text.contains(QChar(fullStop))) {
        for (const EcmaMatch& match : nameChain().allMatches(text)) {
            if (!isName(text.mid(match.start(), match.end() - match.start()))) {
                continue;
            }
            for (qsizetype k = match.start(); k < match.end(); ++k) {
                if (text.at(k).unicode() == fullStop) {
                    out[k] = QChar(middleDot);
                    changed = true;
                }
            }
        }
    }
    for (int i = 0; i < int(text.size()); ++i) {
        if (text.at(i).unicode() == fullBar && narrativeDash(text, i)) {
            out[i] = QChar(emDash);
            out[i + 1] = QChar(emDash);
            changed = true;
            ++i;
        }
    }
    return changed ? out : text;
}
