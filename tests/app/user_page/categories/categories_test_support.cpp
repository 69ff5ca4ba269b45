// The library fixture of the controller tests (a real database in the test's own
// folder), built into this executable as well.
#include "tests/app/page_controller/library_test_support.cpp"
