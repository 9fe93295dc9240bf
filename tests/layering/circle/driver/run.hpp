#pragma once

#include "calendar/facts.hpp"
