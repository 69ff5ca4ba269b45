/*
 * Compares the mount's type exactly, so "Komga" gives a null pointer where "komga" gives a
 * connector, and moves the TLS configuration into the one connector it makes; a branch returns at
 * once, so the moved value isn't used again.
 */
#include "app/service/cloud/catalogue_connector_factory.h"

#include "app/service/cloud/kavita_service.h"
#include "app/service/cloud/komga_service.h"
#include "app/service/cloud/opds_service.h"

std::shared_ptr<CloudInterface> createCatalogueConnector(const QString& type,
                                                         std::optional<QSslConfiguration> tlsConfiguration)
{
    if (type == QLatin1String("komga")) {
        return std::make_shared<KomgaService>(std::move(tlsConfiguration));
    }
    if (type == QLatin1String("kavita")) {
        return std::make_shared<KavitaService>(std::move(tlsConfiguration));
    }
    if (type == QLatin1String("opds")) {
        return std::make_shared<OpdsService>(std::move(tlsConfiguration));
    }
    return nullptr;
}
