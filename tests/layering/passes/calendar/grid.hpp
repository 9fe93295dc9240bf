// Every form the check reads, keeping to the layering.
#pragma once
#include "base/text.hpp"
