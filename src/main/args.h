#pragma once

#include <cstdio>
#include <optional>

// The command line. recall takes no arguments: the store, the user and the
// write-back come from the environment. Only --help (or -h) and --version
// are understood, each on its own.
//
// Returns nullopt when there are no arguments and the run goes on. Otherwise
// the program is done and the result is its exit status: 0 after writing the
// usage or the version to out; 2 after writing a one-line hint to err for any
// other argument, or when out cannot be written.
std::optional<int> handleArgs(int argc, const char* const* argv,
                              std::FILE* out = stdout, std::FILE* err = stderr);
