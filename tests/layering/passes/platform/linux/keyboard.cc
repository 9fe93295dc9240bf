#include "platform/linux/keyboard.hpp"
#include "keyboard.hpp"
