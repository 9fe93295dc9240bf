// A header with the .h suffix.
#include "driver/run.hpp"
