// A shared library loaded when a service first needs it, so that runs that never sound a tone on
// a sound card or print to a queue do not pay for loading it.
#pragma once

#include <dlfcn.h>

namespace zybra::linux_platform {

class DynamicLibrary {
  public:
    explicit DynamicLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}
    // Kept loaded for the rest of the process: its functions may still be running in a thread.
    ~DynamicLibrary() = default;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The function `name` as a pointer of the declared type `Function`; null when missing.
    template <typename Function>
    Function* Find(const char* name) const {
        return handle_ == nullptr ? nullptr : reinterpret_cast<Function*>(dlsym(handle_, name));
    }

  private:
    void* handle_;
};

// A table of a shared library's functions: a pointer member named after each function that
// LIST(X) names (X(name) once for each), all bound by Load when the table is first asked for.
// Load gives nullptr when the library or one of its functions is missing.
#define ZYBRA_FUNCTION_TABLE(Table, soname, LIST)                                 \
    struct Table {                                                                \
        LIST(ZYBRA_FUNCTION_POINTER)                                              \
        static const Table* Load() {                                              \
            static const ::zybra::linux_platform::DynamicLibrary library(soname); \
            static Table table;                                                   \
            static const bool bound = true LIST(ZYBRA_BIND_FROM_LIBRARY);         \
            return bound ? &table : nullptr;                                      \
        }                                                                         \
    }
#define ZYBRA_FUNCTION_POINTER(function) decltype(::function)* function = nullptr;
#define ZYBRA_BIND_FROM_LIBRARY(function) \
    &&((table.function = library.Find<decltype(::function)>(#function)) != nullptr)

}  // namespace zybra::linux_platform
