#include "AgentConnector.h"
