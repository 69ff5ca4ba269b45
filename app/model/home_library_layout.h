#pragma once

#include "app/model/home_section_settings.h"

#include <QList>
#include <QString>

#include <optional>

// The order and settings of the library home's sections, stored as JSON text under
// "homeLibraryLayoutV1". Holds each section exactly once. Never changed in place.
class HomeLibraryLayout {
public:
    static inline const QString preferenceKey = QStringLiteral("homeLibraryLayoutV1");

    static HomeLibraryLayout defaults();
    // Never fails: text that is no JSON array gives the defaults; elements that are not
    // objects or name no section, repeats of a section and members of another type are
    // passed over; missing sections are added where they belong.
    static HomeLibraryLayout decode(const std::optional<QString>& text);
    // The sections must hold each section once; anything else gives the defaults.
    static HomeLibraryLayout fromSections(const QList<HomeSectionSettings>& sections);

    QString encode() const;
    const QList<HomeSectionSettings>& sections() const { return sections_; }
    HomeSectionSettings settings(HomeLibrarySection section) const;

    bool operator==(const HomeLibraryLayout&) const = default;

private:
    explicit HomeLibraryLayout(QList<HomeSectionSettings> sections) : sections_(std::move(sections)) {}

    QList<HomeSectionSettings> sections_;
};
