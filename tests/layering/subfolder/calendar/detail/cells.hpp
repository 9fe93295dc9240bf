// A header in a subfolder of its layer counts as that layer.
#include "driver/run.hpp"
