// The example program: the longest working road through the library, on the embedded store.
#include <cstdio>

int main() {
  std::printf("zelto example\n");
  return 0;
}
