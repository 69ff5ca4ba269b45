// The scripted HTTP server of the service tests, built into this folder's executable.
#include "tests/app/service/scripted_http_server_test_support.cpp"
