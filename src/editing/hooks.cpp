// The editing engine's hook table (hooks.h); empty until the folders above fill it.
#include "editing/hooks.h"

editinghooks_info editing_hooks{};
