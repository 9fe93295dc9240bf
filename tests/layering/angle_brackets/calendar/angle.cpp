// A project header in angle brackets, found through the root include folder.
#include <vector>
#include <driver/run.hpp>
