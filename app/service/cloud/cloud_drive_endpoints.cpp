/*
 * Builds a fresh record of service roots from the cached preferences, handing each member's
 * default along as the value for a setting that is absent.
 */
#include "app/service/cloud/cloud_drive_endpoints.h"

#include "app/service/main_controller.h"

CloudDriveEndpoints CloudDriveEndpoints::configured()
{
    CloudDriveEndpoints endpoints;
    endpoints.graphRoot = MainController::cachedPreference(graphRootKey, endpoints.graphRoot);
    endpoints.dropboxApi = MainController::cachedPreference(dropboxApiKey, endpoints.dropboxApi);
    endpoints.dropboxContent = MainController::cachedPreference(dropboxContentKey, endpoints.dropboxContent);
    return endpoints;
}
