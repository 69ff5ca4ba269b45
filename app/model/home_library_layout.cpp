/*
 * Turns the home layout into stored JSON text and back, and sees to it that every layout it builds
 * lists each section exactly once. decode repairs what it can, section by section, whereas
 * fromSections takes a list whole or falls back to the defaults. Range limits on the numbers are
 * left to HomeSectionSettings::copyWith.
 */
#include "app/model/home_library_layout.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

std::optional<double> numberMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

int indexOfSection(const QList<HomeSectionSettings>& sections, HomeLibrarySection section)
{
    for (int i = 0; i < sections.size(); ++i) {
        if (sections[i].section == section) {
            return i;
        }
    }
    return -1;
}

} // namespace

HomeLibraryLayout HomeLibraryLayout::defaults()
{
    QList<HomeSectionSettings> sections;
    for (HomeLibrarySection section : allHomeLibrarySections) {
        sections.append(HomeSectionSettings::defaults(section));
    }
    return HomeLibraryLayout(std::move(sections));
}

HomeLibraryLayout HomeLibraryLayout::decode(const std::optional<QString>& text)
{
    if (!text) {
        return defaults();
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return defaults();
    }
    QList<HomeSectionSettings> sections;
    for (const QJsonValue& element : document.array()) {
        if (!element.isObject()) {
            continue;
        }
        const QJsonObject object = element.toObject();
        const std::optional<HomeLibrarySection> section = homeLibrarySectionFromName(object.value("id").toString());
        // Of a repeated section the first entry wins, because its place in the list is the stored
        // order.
        if (!section || indexOfSection(sections, *section) >= 0) {
            continue;
        }
        const QJsonValue visible = object.value("visible");
        sections.append(HomeSectionSettings::defaults(*section).copyWith(
            visible.isBool() ? std::optional<bool>(visible.toBool()) : std::nullopt, numberMember(object, "rows"),
            numberMember(object, "horizontalLimit")));
    }
    // The canonical order of this loop matters: books is in the list before randomRecommendations
    // looks for it, and that one before recentlyAdded does. A stored "books", "series" first gets
    // readingLists at the end, then the other two after books: books, randomRecommendations,
    // recentlyAdded, series, readingLists.
    for (HomeLibrarySection section : allHomeLibrarySections) {
        if (indexOfSection(sections, section) >= 0) {
            continue;
        }
        // The optional book sections join the loose books, as they did when they came.
        int at = -1;
        if (section == HomeLibrarySection::randomRecommendations) {
            at = indexOfSection(sections, HomeLibrarySection::books);
        } else if (section == HomeLibrarySection::recentlyAdded) {
            at = indexOfSection(sections, HomeLibrarySection::randomRecommendations);
        }
        if (at >= 0) {
            sections.insert(at + 1, HomeSectionSettings::defaults(section));
        } else {
            sections.append(HomeSectionSettings::defaults(section));
        }
    }
    return HomeLibraryLayout(std::move(sections));
}

HomeLibraryLayout HomeLibraryLayout::fromSections(const QList<HomeSectionSettings>& sections)
{
    QSet<int> seen;
    for (const HomeSectionSettings& entry : sections) {
        seen.insert(int(entry.section));
    }
    // The right length with no repeats means that no section is missing. Five entries with one
    // repeated leave four in `seen` and give the defaults.
    if (sections.size() != int(allHomeLibrarySections.size()) || seen.size() != sections.size()) {
        return defaults();
    }
    return HomeLibraryLayout(sections);
}

// Joins the text of each section by hand, so the member order set by toJson is kept.
QString HomeLibraryLayout::encode() const
{
    QByteArray text = "[";
    for (int i = 0; i < sections_.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += sections_[i].toJson();
    }
    text += ']';
    return QString::fromUtf8(text);
}

HomeSectionSettings HomeLibraryLayout::settings(HomeLibrarySection section) const
{
    const int at = indexOfSection(sections_, section);
    return at >= 0 ? sections_[at] : HomeSectionSettings::defaults(section);
}
