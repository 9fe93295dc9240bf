// A source with the .cc suffix.
#include "driver/run.hpp"
