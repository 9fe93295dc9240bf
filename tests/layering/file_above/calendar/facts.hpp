// The lower file of calendar/ reaching up to the higher one: the order must refuse it.
#pragma once
#include "calendar/grid.hpp"
