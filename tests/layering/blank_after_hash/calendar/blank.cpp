// Blanks between the # and the directive.
#include "base/text.hpp"
#  include "driver/run.hpp"
