// Owns the tests' precompiled header (tests/CMakeLists.txt); runs no test of its own.
