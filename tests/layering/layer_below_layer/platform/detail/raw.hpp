// platform/linux is a layer of its own above platform: platform may not include it.
#include "platform/linux/keyboard.hpp"
