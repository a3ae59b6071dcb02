// The element builders' hook table (see hooks.h).
#include "builders/hooks.h"

buildershooks_info builders_hooks{};
