// Portable stand-ins for the Windows services the module uses. (Placeholder.)
#include "platform.h"

namespace lzh::os {}
