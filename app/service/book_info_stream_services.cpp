#include "app/service/book_info_stream_services.h"

namespace {

std::shared_ptr<BookInfoStreamServices>& installedStreamServices()
{
    static std::shared_ptr<BookInfoStreamServices> services;
    return services;
}

} // namespace

BookInfoStreamServices* BookInfoStreamServices::installed()
{
    return installedStreamServices().get();
}

void BookInfoStreamServices::install(std::shared_ptr<BookInfoStreamServices> services)
{
    installedStreamServices() = std::move(services);
}
