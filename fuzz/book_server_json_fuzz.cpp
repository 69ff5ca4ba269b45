// Any bytes as a Komga or Kavita answer: decoded by the toolkit, then mapped into records
// by the connectors' lenient readers, which never fail on an odd value (Kavita's refuse a
// wrong shape with a FormatError).
#include "app/service/cloud/kavita_service.h"
#include "app/service/cloud/komga_service.h"
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static KomgaService komga;
    static KavitaService kavita;
    const QJsonDocument document = QJsonDocument::fromJson(fuzz::bytes(data, size));
    QList<QJsonObject> objects;
    if (document.isObject()) {
        objects.append(document.object());
    }
    for (const QJsonValue& value : document.array()) {
        objects.append(value.toObject());
    }
    for (const QJsonObject& object : objects) {
        komga.libraryRecord(object);
        komga.seriesRecord(object, std::nullopt);
        komga.bookRecord(object);
        kavita.seriesRecord(object, object);
        try {
            kavita.chapterRecord(object, object.value(QStringLiteral("context")).toObject());
        } catch (const FormatError&) {
        }
    }
    return 0;
}
