// A file of an ordered folder that the order does not name: refused, so that none slips past it.
#include "calendar/facts.hpp"
