/*
 * Spawns command-line tools through posix_spawnp with a fixed set of descriptors, and wraps
 * minisign's key generation and signing on top of run_program, reading back the files the tool
 * writes; the rest are small file-system probes and readers for tests.
 */
#include "support/minisign_cli.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/updater/base64.h"

extern char** environ;

namespace lumirel::testing_support {

int run_program(const std::vector<std::string>& argv, std::string* output) {
  int out_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe's own descriptors out of the child; only the dup2 copies on 1 and 2
  // survive exec.
  if (output && ::pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output) {
    // Output and error share one pipe, so `output` gets them interleaved in the order written.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  // raw[0] is both the program looked up in PATH and the child's argv[0].
  const int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    ::close(out_pipe[1]);
    char buffer[4096];
    ssize_t n;
    // Reads until end of file, retrying on EINTR; when the spawn failed nothing is read.
    while (rc == 0 && (n = ::read(out_pipe[0], buffer, sizeof buffer)) != 0) {
      if (n > 0) output->append(buffer, static_cast<std::size_t>(n));
      else if (errno != EINTR) break;
    }
    ::close(out_pipe[0]);
  }
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives -1, as does a failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

unsigned owned_by_a_plain_user(const std::filesystem::path& path) {
  // Not root: no chown is tried and the caller's own id is answered.
  if (::geteuid() != 0) return ::geteuid();
  // 65534 is the "nobody" the header names; chown needs root, which the branch above ensures.
  constexpr uid_t nobody = 65534;
  EXPECT_EQ(::chown(path.c_str(), nobody, nobody), 0);
  return nobody;
}

bool has_unnamed_files(const std::filesystem::path& dir) {
  // Opening the folder with O_TMPFILE probes for unnamed files; the file made is closed at once
  // and, having no name, leaves nothing behind.
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

MinisignKeyPair make_minisign_key(const std::filesystem::path& dir, const std::string& name) {
  MinisignKeyPair key;
  key.public_key_file = dir / (name + ".pub");
  key.secret_key_file = dir / (name + ".key");
  std::string output;
  const int status = run_program({"minisign", "-G", "-W", "-f", "-p", key.public_key_file.string(), "-s",
                                  key.secret_key_file.string()},
                                 &output);
  if (status != 0) {
    ADD_FAILURE() << "minisign -G failed (" << status << "): " << output;
    return key;
  }
  key.public_key_text = read_file(key.public_key_file);
  // Base64 of the whole file text as read.
  key.setting = encode_base64(key.public_key_text);
  return key;
}

std::string minisign_sign(const MinisignKeyPair& key, const std::filesystem::path& file, MinisignForm form,
                          const std::string& trusted_comment) {
  // The signature lands beside `file` as file.minisig and is read back from there.
  const auto signature_file = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S", "-s", key.secret_key_file.string(), "-m", file.string(),
                                   "-x", signature_file, "-t", trusted_comment};
  if (form == MinisignForm::legacy) argv.push_back("-l");
  std::string output;
  const int status = run_program(argv, &output);
  if (status != 0) {
    ADD_FAILURE() << "minisign -S failed (" << status << "): " << output;
    return {};
  }
  return read_file(signature_file);
}

std::string with_trusted_comment(const std::string& signature_text, const std::string& comment) {
  std::istringstream in(signature_text);
  std::string line, out;
  // Replaces the third line (index 2) and ends every line with a newline, even the last when the
  // input lacked one.
  for (int i = 0; std::getline(in, line); ++i) out += (i == 2 ? "trusted comment: " + comment : line) + "\n";
  return out;
}

}  // namespace lumirel::testing_support
