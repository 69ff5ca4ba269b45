#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// Answers the next password to try each time the PDF engine refused the last one (the
// engine first tries without); none gives up. Remembers the last password handed out.
class PdfPasswordProvider {
public:
    virtual ~PdfPasswordProvider() = default;
    virtual QCoro::Task<std::optional<QString>> nextPassword() = 0;
    virtual std::optional<QString> lastPassword() const = 0;
};
