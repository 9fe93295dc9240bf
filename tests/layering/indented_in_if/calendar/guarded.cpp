// An indented include inside a conditional.
#if defined(__linux__)
  #include "driver/run.hpp"
#endif
