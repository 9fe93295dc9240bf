// A calendar file that reaches up into the driver: the layering check must refuse it.
#include "base/text.hpp"
#include "driver/run.hpp"
