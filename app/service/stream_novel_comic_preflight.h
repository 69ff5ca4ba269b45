#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class PreferencesStore;
class ReaderDocument;
class ReaderPublication;

// Before a remote EPUB or MOBI opens in the text reader: does it look like a comic (a
// page per picture, little text)? The text reader then suggests the comic mode once,
// and the user can switch the check off for good ("streamNovelComicPreflightDisabled").
// Every count is bounded, so an odd or huge book only makes the answer false.
class StreamNovelComicPreflight {
public:
    static constexpr int maxItems = 10000;

    // What the check reads of a publication.
    struct Probe {
        enum class Format { epub, mobi, other };
        struct Resource {
            QString href;
            QString mediaType;
            qint64 size = 0;
            QSet<QString> properties;
        };
        struct Section {
            Resource resource;
            bool linear = true;
            QStringList landmarkTypes; // "cover", "toc", ... of the section's href
        };
        Format format = Format::other;
        QList<Section> sections;
        QList<Resource> manifest; // EPUB
        QString coverHref;        // EPUB
        bool fixedLayout = false; // MOBI: rendition layout "pre-paginated"
    };

    explicit StreamNovelComicPreflight(PreferencesStore& preferences) : preferences_(preferences) {}

    bool enabled() const;
    // StateError "Failed to save stream comic preflight preference" when it cannot be stored.
    QCoro::Task<> disable();
    // Only remote books are checked, and only while the check is on.
    bool shouldWarn(bool isStreamBook, const Probe& probe, const ReaderDocument* document) const;
    static bool isLikelyComic(const Probe& probe, const ReaderDocument* document);
    // The probe of an open EPUB or MOBI publication; format `other` for the rest.
    static Probe probeOf(const ReaderPublication& publication);

private:
    PreferencesStore& preferences_;
};
