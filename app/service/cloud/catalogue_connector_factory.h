#pragma once

#include "app/service/cloud/cloud_interface.h"

#include <QSslConfiguration>
#include <QString>

#include <memory>
#include <optional>

// The connector of a catalogue mount by its type: "komga", "kavita" or "opds"; none for
// any other type (file stores have their own). Not connected yet: the caller connects it
// with the mount's address and credentials and drops it when `connect` answers false.
std::shared_ptr<CloudInterface> createCatalogueConnector(const QString& type,
                                                         std::optional<QSslConfiguration> tlsConfiguration = std::nullopt);
