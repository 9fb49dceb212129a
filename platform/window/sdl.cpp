// Loading SDL2 and finding its functions.
#include "platform/window/sdl.h"

#include <dlfcn.h>

namespace window {

SdlFunctions sdl;

bool find_sdl_functions(const char* library, SdlFunctions& found, std::string& error) {
    // Never closed once its functions are in use: SDL may leave threads and handlers behind.
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = std::string("cannot load SDL2: ") + (why ? why : library);
        return false;
    }
    const char* missing = nullptr;
#define VEXORA_SDL_FUNCTION(name)                                                       \
    found.name = reinterpret_cast<decltype(found.name)>(::dlsym(handle, "SDL_" #name)); \
    if (found.name == nullptr && missing == nullptr) missing = "SDL_" #name;
#include "platform/window/sdl_functions.h"
#undef VEXORA_SDL_FUNCTION
    if (missing == nullptr) return true;
    ::dlclose(handle);
    found = SdlFunctions{};
    error = std::string("cannot use SDL2: ") + library + " has no " + missing;
    return false;
}

bool load_sdl(std::string& error) {
    static bool loaded = false;
    if (!loaded) loaded = find_sdl_functions(SDL_LIBRARY, sdl, error);
    return loaded;
}

}  // namespace window
