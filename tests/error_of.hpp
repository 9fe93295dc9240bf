// The run-time error number a step raises; 0 for none.
#pragma once

#include <functional>

#include "base/run_end.hpp"

namespace zybra {

inline int ErrorOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const RunTimeError& error) {
        return error.Number();
    }
    return 0;
}

}  // namespace zybra
