// The test servers of other folders, built into this folder's executable.
#include "tests/app/page_controller/pdf_reader/range_http_server_test_support.cpp"
#include "tests/app/service/https_test_server_test_support.cpp"
#include "tests/app/service/scripted_http_server_test_support.cpp"
