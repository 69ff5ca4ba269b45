// The library fixture of the browser tests, built into this folder's executable.
#include "tests/app/page_controller/library_test_support.cpp"
