// The range test server of another folder, built into this folder's executable.
#include "tests/app/page_controller/pdf_reader/range_http_server_test_support.cpp"
