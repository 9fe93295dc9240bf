// platform/linux is its own layer: it includes itself and the platform below it.
#include "platform/keyboard.hpp"
