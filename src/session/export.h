// Visibility of the library's exported surface: its classes, the functions and data objects its installed headers
// declare and the add-in's entry points.
#pragma once

#define ZELTO_API __attribute__((visibility("default")))
