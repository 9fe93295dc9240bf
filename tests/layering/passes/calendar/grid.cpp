#include "calendar/grid.hpp"
# include "base/text.hpp"
#if defined(__linux__)
  #include <sys/stat.h>
#endif
#include <vector>
#include "grid.hpp"
#include "facts.hpp"
