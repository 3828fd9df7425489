// A tiny library for the tests of the shared-library calls: a function and a variable with
// known values, so that a test can tell this library from any other it might load.

extern "C" {

__attribute__((visibility("default"))) int kovra_probe_answer() { return 42; }

// Set by the tests; starts at 7 every time the library is loaded anew.
__attribute__((visibility("default"))) int kovra_probe_value = 7;
}
