#include "AgentTexts.h"
