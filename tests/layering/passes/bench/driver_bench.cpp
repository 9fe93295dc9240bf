// So may benchmarks.
#include <driver/run.hpp>
