// A header named by a macro cannot be checked.
#define RUN_HEADER "driver/run.hpp"
#include RUN_HEADER
