/*
 * Rethrows the stored exception to sort it by type, since an exception_ptr cannot be inspected
 * directly; a null pointer counts as no cancellation.
 */
#include "app/service/stream_reading/stream_reading_errors.h"

#include "app/errors/cloud_http_error.h"
#include "platform/cancel_token.h"

bool isStreamReadCancellation(const std::exception_ptr& error)
{
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const CloudHttpError& http) {
        return http.isCancelled();
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}
