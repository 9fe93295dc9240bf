#include "calendar/grid.hpp"
#include "../grid.hpp"
