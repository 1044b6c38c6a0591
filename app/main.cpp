#include <cstdio>

int main() {
  std::puts("Rovalenti8: engine smoke run not available yet");
  return 0;
}
