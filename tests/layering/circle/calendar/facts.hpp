#pragma once

#include "driver/run.hpp"
