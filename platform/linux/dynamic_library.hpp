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

    bool Loaded() const { return handle_ != nullptr; }

    // The function `name` as a pointer of the declared type `Function`; null when missing.
    template <typename Function>
    Function* Find(const char* name) const {
        return handle_ == nullptr ? nullptr : reinterpret_cast<Function*>(dlsym(handle_, name));
    }

  private:
    void* handle_;
};

// Binds `pointer` to the library's function of the same name; false when it is missing.
#define ZYBRA_BIND(library, pointer, function) \
    ((pointer = (library).Find<decltype(::function)>(#function)) != nullptr)

}  // namespace zybra::linux_platform
