// A quoted name is found beside the including file first.
#include "../driver/run.hpp"
