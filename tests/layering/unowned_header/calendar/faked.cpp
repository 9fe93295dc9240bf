// A layer may not include what the tests keep.
#include "tests/fakes/fakes.hpp"
