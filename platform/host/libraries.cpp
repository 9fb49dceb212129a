// Loading libpng and zlib when a run first needs them, and finding their functions.
#include "platform/host/libraries.h"

#include <dlfcn.h>

namespace host {

namespace {

// Opens `library` for the rest of the run (its functions stay in use) and fills the functions
// the list names; `what` is the library as the messages call it.
template <typename Functions, typename Find>
bool find_functions(const char* library, const char* what, Functions& found, std::string& error,
                    Find find) {
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = std::string("cannot load ") + what + ": " + (why ? why : library);
        return false;
    }
    const char* missing = find(handle);
    if (missing == nullptr) return true;
    ::dlclose(handle);
    found = Functions{};
    error = std::string("cannot use ") + what + ": " + library + " has no " + missing;
    return false;
}

}  // namespace

bool find_png_functions(const char* library, PngFunctions& found, std::string& error) {
    return find_functions(library, "libpng", found, error, [&found](void* handle) {
        const char* missing = nullptr;
#define VEXORA_PNG_FUNCTION(name)                                                            \
    found.name =                                                                             \
        reinterpret_cast<decltype(found.name)>(::dlsym(handle, VEXORA_NAME_OF(png_##name))); \
    if (found.name == nullptr && missing == nullptr) missing = VEXORA_NAME_OF(png_##name);
        VEXORA_PNG_FUNCTIONS(VEXORA_PNG_FUNCTION)
#undef VEXORA_PNG_FUNCTION
        return missing;
    });
}

bool find_zlib_functions(const char* library, ZlibFunctions& found, std::string& error) {
    return find_functions(library, "zlib", found, error, [&found](void* handle) {
        const char* missing = nullptr;
#define VEXORA_ZLIB_FUNCTION(name)                                                              \
    found.name = reinterpret_cast<decltype(found.name)>(::dlsym(handle, VEXORA_NAME_OF(name))); \
    if (found.name == nullptr && missing == nullptr) missing = VEXORA_NAME_OF(name);
        VEXORA_ZLIB_FUNCTIONS(VEXORA_ZLIB_FUNCTION)
#undef VEXORA_ZLIB_FUNCTION
        return missing;
    });
}

// Tried once in a run: a library that is missing stays missing, with the same line.
const PngFunctions* png(std::string& error) {
    static PngFunctions functions;
    static std::string why;
    static const bool found = find_png_functions(PNG_LIBRARY, functions, why);
    error = why;
    return found ? &functions : nullptr;
}

const ZlibFunctions* zlib(std::string& error) {
    static ZlibFunctions functions;
    static std::string why;
    static const bool found = find_zlib_functions(ZLIB_LIBRARY, functions, why);
    error = why;
    return found ? &functions : nullptr;
}

}  // namespace host
