// A small program that answers an update's trial start as the real one does: with the one
// argument --print-version it prints its version and ends. Its other branch calls a
// function that the version's path never reaches, so that a test can rename that symbol
// and see that the trial binds it at load all the same. Variables of its environment
// make it misbehave as a release might:
//   PRINT_VERSION_PROGRAM_STALLS        prints its version without end
//   PRINT_VERSION_PROGRAM_PID_FILE=F    first writes its process id to F
//   PRINT_VERSION_PROGRAM_FORKS=F       leaves a child behind that holds its output open
//                                       and waits for ever; writes the child's id to F
//   PRINT_VERSION_PROGRAM_DESCRIPTORS   ends with status 3 when it got any descriptor but
//                                       0, 1 and 2
//   PRINT_VERSION_PROGRAM_ESCAPES=F     leaves two processes behind that wait for ever
//                                       outside its process group: a child in a group
//                                       of its own, and a grandchild in a session of
//                                       its own whose parent has ended; writes their ids
//                                       to F once both have moved
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void write_pid(const char* file, pid_t pid) {
  if (FILE* out = std::fopen(file, "w")) {
    std::fprintf(out, "%d\n", static_cast<int>(pid));
    std::fclose(out);
  }
}

// Forks a process that moves to a group of its own (or, `own_session`, to a session of
// its own), then tells its id on `told` and waits for ever.
pid_t fork_moved(int told, bool own_session) {
  const pid_t child = fork();
  if (child == 0) {
    if (own_session) {
      setsid();
    } else {
      setpgid(0, 0);
    }
    const pid_t self = getpid();
    (void)!write(told, &self, sizeof self);
    for (;;) pause();
  }
  return child;
}

void leave_escapes(const char* file) {
  int told[2];
  if (pipe(told) != 0) return;
  fork_moved(told[1], false);
  const pid_t middle = fork();
  if (middle == 0) {
    fork_moved(told[1], true);
    _exit(0);
  }
  waitpid(middle, nullptr, 0);
  pid_t moved[2] = {0, 0};
  for (pid_t& pid : moved) {
    if (read(told[0], &pid, sizeof pid) != sizeof pid) return;
  }
  if (FILE* out = std::fopen(file, "w")) {
    std::fprintf(out, "%d %d\n", static_cast<int>(moved[0]), static_cast<int>(moved[1]));
    std::fclose(out);
  }
}

// Reports and counts the descriptors above 2, leaving out the listing's own.
int inherited_descriptors() {
  DIR* listing = opendir("/proc/self/fd");
  if (!listing) return 0;
  int count = 0;
  while (const dirent* entry = readdir(listing)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd <= 2 || fd == dirfd(listing)) continue;
    std::fprintf(stderr, "descriptor %d is open\n", fd);
    ++count;
  }
  closedir(listing);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* file = std::getenv("PRINT_VERSION_PROGRAM_PID_FILE")) write_pid(file, getpid());
  if (std::getenv("PRINT_VERSION_PROGRAM_DESCRIPTORS") != nullptr && inherited_descriptors() > 0) return 3;
  if (std::getenv("PRINT_VERSION_PROGRAM_STALLS") != nullptr) {
    for (;;) std::fputs(PRINTED_VERSION "\n", stdout);
  }
  if (argc == 2 && std::strcmp(argv[1], "--print-version") == 0) {
    std::fputs(PRINTED_VERSION "\n", stdout);
    std::fflush(stdout);
    if (const char* file = std::getenv("PRINT_VERSION_PROGRAM_FORKS")) {
      const pid_t child = fork();
      if (child == 0) {
        for (;;) pause();
      }
      write_pid(file, child);
    }
    if (const char* file = std::getenv("PRINT_VERSION_PROGRAM_ESCAPES")) leave_escapes(file);
    return 0;
  }
  return strverscmp(argc > 1 ? argv[1] : "", PRINTED_VERSION) < 0 ? 1 : 0;
}
