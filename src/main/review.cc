#include "main/review.h"

// Stub until the dialogue lands.
Result<> Main() { return {}; }
std::string readline() { return {}; }
