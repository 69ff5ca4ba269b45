// The scripted HTTP server of the service tests (the book-server stand-ins answer from
// it), built into this executable as well.
#include "tests/app/service/scripted_http_server_test_support.cpp"
