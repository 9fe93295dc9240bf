#include "calendar/grid.hpp"
#include "platform/keyboard.hpp"
