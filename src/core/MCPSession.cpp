#include "MCPSession.h"
