#pragma once

#include <sys/stat.h>

#include <string>

#include "result.h"

// Reading whole files: the store when it is opened, the old store when the
// write-back copies it aside.

// Appends everything left to read from fd to out, retrying interrupted
// reads; 0, or the errno of the read that failed.
int readAll(int fd, std::string& out);

// Appends the whole file at path to out, its status going to st; 0, or the
// errno of the failure, op then naming what failed ("open" or "read").
int readWhole(const std::string& path, std::string& out, struct stat& st,
              const char*& op);

// The whole file at path. Fails with "open PATH: reason" or "read PATH:
// reason".
Result<std::string> readFile(const std::string& path);
