#include "TimeParser.h"
