// A small program that answers an update's trial start as the real one does: with the one
// argument --print-version it prints its version and ends. Its other branch calls a
// function that the version's path never reaches, so that a test can rename that symbol
// and see that the trial binds it at load all the same. With PRINT_VERSION_PROGRAM_STALLS
// in its environment it prints its version without end instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (std::getenv("PRINT_VERSION_PROGRAM_STALLS") != nullptr) {
    for (;;) std::fputs(PRINTED_VERSION "\n", stdout);
  }
  if (argc == 2 && std::strcmp(argv[1], "--print-version") == 0) {
    std::fputs(PRINTED_VERSION "\n", stdout);
    return 0;
  }
  return strverscmp(argc > 1 ? argv[1] : "", PRINTED_VERSION) < 0 ? 1 : 0;
}
