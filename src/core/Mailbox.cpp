#include "Mailbox.h"
