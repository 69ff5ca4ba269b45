#pragma once

#include "reader_core/src/publication/publication_resources.h"

// Resources a publication built itself (TXT, Markdown), held in memory.
class MemoryPublicationResources : public PublicationResources {
public:
    explicit MemoryPublicationResources(const QMap<QString, QByteArray>& resources);

    QMap<QString, qint64> entries() const override;
    QCoro::Task<QByteArray> read(QString path) override;
    QCoro::Task<> close() override;

private:
    QMap<QString, QByteArray> resources_;
    bool closed_ = false;
};
