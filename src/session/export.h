// Visibility of the library's exported surface: the four classes and the add-in's entry points.
#pragma once

#define ZELTO_API __attribute__((visibility("default")))
