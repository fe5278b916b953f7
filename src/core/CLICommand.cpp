#include "CLICommand.h"
