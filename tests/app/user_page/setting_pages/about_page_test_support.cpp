// The HTTPS stand-in of the service tests, built into this folder's tests too.
#include "tests/app/service/https_test_server_test_support.cpp"
