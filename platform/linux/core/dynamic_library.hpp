// A shared library loaded when a service first needs it, so that runs that never sound a tone on
// a sound card or print to a queue do not pay for loading it.
#pragma once

#include <dlfcn.h>

#include <string>
#include <string_view>

#include "base/run_end.hpp"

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
#define ZYBRA_FUNCTION_TABLE(Table, soname, LIST)                                  \
    struct Table {                                                                 \
        static constexpr const char* kSoname = soname;                             \
        LIST(ZYBRA_FUNCTION_POINTER)                                               \
        static const Table* Load() {                                               \
            static const ::zybra::linux_platform::DynamicLibrary library(kSoname); \
            static Table table;                                                    \
            static const bool bound = true LIST(ZYBRA_BIND_FROM_LIBRARY);          \
            return bound ? &table : nullptr;                                       \
        }                                                                          \
    }
#define ZYBRA_FUNCTION_POINTER(function) decltype(::function)* function = nullptr;
#define ZYBRA_BIND_FROM_LIBRARY(function) \
    &&((table.function = library.Find<decltype(::function)>(#function)) != nullptr)

// What a run that needs a library says when it is missing: what is missing, the package that
// brings it, and what the user may do instead.
struct LibraryPackage {
    std::string_view library;    // "libcups2", as the reason names it
    std::string_view package;    // "libcups2", the Debian package to install
    std::string_view otherwise;  // "choose another route"
};

// Error 68 for a missing library: its file, and the package that brings it.
[[noreturn]] inline void ThrowLibraryMissing(const char* soname, const LibraryPackage& package) {
    throw RunTimeError(kDeviceUnavailable,
                       {.target = soname,
                        .reason = std::string(package.library) + " is not installed",
                        .hint = "Install the " + std::string(package.package) + " package, or " +
                                std::string(package.otherwise) + "."});
}

// The function table `Table` (ZYBRA_FUNCTION_TABLE), its library loaded when first asked for;
// raises Error 68 with the package's hint when the library or a function of it is missing.
template <typename Table>
const Table& LoadOrRaise(const LibraryPackage& package) {
    const Table* table = Table::Load();
    if (table == nullptr) {
        ThrowLibraryMissing(Table::kSoname, package);
    }
    return *table;
}

}  // namespace zybra::linux_platform
