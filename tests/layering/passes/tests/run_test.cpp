// Tests may include anything.
#include "driver/run.hpp"
#include "platform/linux/keyboard.hpp"
