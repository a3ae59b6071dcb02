// Libraries that one feature needs are loaded when that feature first runs, not when a program starts: a program
// that never uses the feature neither maps nor relocates them, nor the libraries they bring with them.
#pragma once

#include <dlfcn.h>

#include <cstddef>

namespace zelto_platform {

// The functions `names` of the library `soname`, resolved in order into a struct holding only those function
// pointers; null when the library or one of the functions is missing. Each struct is filled once: keep the result
// in a static of its own (the load is not repeated, nor the library ever unloaded).
template <typename Functions, size_t N>
const Functions* LoadFunctions(const char* soname, const char* const (&names)[N]) {
  static_assert(sizeof(Functions) == N * sizeof(void*), "one name per function pointer");
  static Functions functions{};
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  void** slots = reinterpret_cast<void**>(&functions);
  for (size_t i = 0; i < N; ++i) {
    slots[i] = dlsym(library, names[i]);
    if (slots[i] == nullptr) return nullptr;
  }
  return &functions;
}

}  // namespace zelto_platform

// Helpers for a struct of the loaded functions and its list of names: X(name) per function.
#define ZELTO_LOADED_POINTER(name) decltype(&::name) name;
#define ZELTO_LOADED_NAME(name) #name,
