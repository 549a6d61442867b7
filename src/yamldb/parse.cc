#include "yamldb/parse.h"
