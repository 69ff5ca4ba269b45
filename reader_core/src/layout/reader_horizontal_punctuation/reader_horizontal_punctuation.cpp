#include "reader_core/src/layout/reader_horizontal_punctuation/reader_horizontal_punctuation.h"

#include <QStringView>

#include <algorithm>
#include <iterator>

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

// The name characters, sorted for a binary search: all of one code unit each.
const std::vector<char16_t>& nameSet()
{
    static const std::vector<char16_t> set = [] {
        const QString all = QStringLiteral(TARVO_NAME_SET);
        std::vector<char16_t> units(all.utf16(), all.utf16() + all.size());
        std::sort(units.begin(), units.end());
        return units;
    }();
    return set;
}

bool inNameSet(char16_t unit)
{
    const std::vector<char16_t>& set = nameSet();
    return std::binary_search(set.begin(), set.end(), unit);
}

bool inRange(char16_t unit, char16_t from, char16_t to)
{
    return unit >= from && unit <= to;
}

// What a name chain is made of: name characters, ASCII and full-width letters and digits,
// and the full stop.
bool inNameChain(char16_t unit)
{
    return inRange(unit, u'A', u'Z') || inRange(unit, u'a', u'z') || inRange(unit, u'0', u'9')
        || inRange(unit, 0xFF21, 0xFF3A) || inRange(unit, 0xFF41, 0xFF5A) || inRange(unit, 0xFF10, 0xFF19)
        || unit == fullStop || inNameSet(unit);
}

bool isInitial(char16_t unit)
{
    return inRange(unit, u'A', u'Z') || inRange(unit, 0xFF21, 0xFF3A);
}

bool isHan(char16_t unit)
{
    return inRange(unit, 0x3400, 0x9fff);
}

// Words that carry a sentence on after a dash without a comma.
bool startsContinuation(QStringView rest)
{
    static const char16_t* const words[] = {u"看來", u"看来", u"原來", u"原来", u"然而", u"但是", u"其實",
                                            u"其实", u"也就是", u"這就是", u"这就是", u"換句話說", u"换句话说"};
    return std::any_of(std::begin(words), std::end(words),
                       [&](const char16_t* word) { return rest.startsWith(QStringView(word)); });
}

// Signs that make a bar pair a table row or a formula rather than a dash.
bool blocksDash(char16_t unit)
{
    return unit == u'|' || unit == fullBar || unit == u'=' || unit == u'<' || unit == u'>' || unit == u'+'
        || unit == 0x00D7 || unit == 0x00F7 || unit == u'/' || unit == 0xFFFC;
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

}  // namespace

ReaderHorizontalPunctuation::ReaderHorizontalPunctuation(const QString& text) : text_(text), out_(text) {}

QString ReaderHorizontalPunctuation::adapt(const QString& text)
{
    ReaderHorizontalPunctuation rewrite(text);
    return rewrite.result();
}

void ReaderHorizontalPunctuation::walkTo(int to)
{
    for (; at_ < to; ++at_) {
        const char16_t unit = text_.at(at_).unicode();
        if (inNameChain(unit)) {
            inChain_ = true;
            if (unit == fullStop) {
                endChainPart();
                chainStops_.push_back(at_);
            } else {
                partFirst_ = partLength_ == 0 ? unit : partFirst_;
                ++partLength_;
                partInNameSet_ = partInNameSet_ && inNameSet(unit);
            }
        } else if (inChain_) {
            endChain();
        }
        if (endsSentence(unit) || isLineBreak(unit)) {
            endSentence(endsSentence(unit));
            continue;
        }
        if (blocksDash(unit)) {
            ++blockers_;
            if (firstBlocker_ < 0) {
                firstBlocker_ = at_;
                hanBeforeFirstBlocker_ = han_;
            } else if (secondBlocker_ < 0) {
                secondBlocker_ = at_;
            }
        }
        han_ += isHan(unit);
        hasComma_ = hasComma_ || unit == fullComma;
    }
}

QString ReaderHorizontalPunctuation::result()
{
    walkTo(int(text_.size()));
    if (inChain_) {
        endChain();
    }
    endSentence(false);
    return changed_ ? out_ : text_;
}

void ReaderHorizontalPunctuation::endChainPart()
{
    // A part is a word of two to sixteen name characters or a single capital initial.
    const bool word = partLength_ >= 2 && partLength_ <= 16 && partInNameSet_;
    const bool initial = partLength_ == 1 && isInitial(partFirst_);
    chainFailed_ = chainFailed_ || (!word && !initial);
    chainHasWord_ = chainHasWord_ || word;
    partLength_ = 0;
    partInNameSet_ = true;
}

void ReaderHorizontalPunctuation::endChain()
{
    endChainPart();
    if (!chainStops_.empty() && !chainFailed_ && chainHasWord_) {
        for (const int stop : chainStops_) {
            out_[stop] = QChar(middleDot);
        }
        changed_ = true;
    }
    inChain_ = false;
    chainFailed_ = false;
    chainHasWord_ = false;
    chainStops_.clear();
}

void ReaderHorizontalPunctuation::endSentence(bool complete)
{
    // A dash is the sentence's only pair of bars with nothing else that blocks one, between
    // ideographs, in a sentence that ends: at least four ideographs on each side and twelve
    // in all, with a comma in it or a word carrying it on after the dash.
    const int i = firstBlocker_;
    const int n = int(text_.size());
    if (complete && blockers_ == 2 && secondBlocker_ == i + 1 && i > 0 && i + 2 < n && text_.at(i).unicode() == fullBar
        && text_.at(i + 1).unicode() == fullBar && isHan(text_.at(i - 1).unicode()) && isHan(text_.at(i + 2).unicode())) {
        const int before = hanBeforeFirstBlocker_;
        const int after = han_ - before;
        if (before >= 4 && after >= 4 && before + after >= 12
            && (hasComma_ || startsContinuation(QStringView(text_).sliced(i + 2)))) {
            out_[i] = QChar(emDash);
            out_[i + 1] = QChar(emDash);
            changed_ = true;
        }
    }
    blockers_ = 0;
    firstBlocker_ = -1;
    secondBlocker_ = -1;
    han_ = 0;
    hanBeforeFirstBlocker_ = 0;
    hasComma_ = false;
}
