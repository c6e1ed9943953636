#pragma once
// minisign key pairs and signatures made at test time with the minisign command-line tool
// (no password on the keys, stdin closed), and small file helpers for the updater's tests.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumirel::testing_support {

// Runs a program (looked up in PATH) with standard input from /dev/null and its output
// discarded; returns its exit status, or -1 when it did not exit normally. `output`,
// when given, receives standard error and standard output.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The bytes of `text`, as the updater's readers and writers take them.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
// The names of the entries in `dir`, sorted: an install or a refusal leaves nothing beside
// the program.
std::vector<std::string> names_in(const std::filesystem::path& dir);
// The permission bits of `path` (a failed stat records a test failure).
unsigned mode_of(const std::filesystem::path& path);
// Makes `path` belong to a user other than root and answers that user's id: the updater
// refuses root and a file of another user, so tests that run as root hand the program's
// file to "nobody" and tell the updater it runs as that user.
unsigned owned_by_a_plain_user(const std::filesystem::path& path);
// Whether `dir`'s file system makes unnamed files (O_TMPFILE); where it does not, the
// updater stages under a name.
bool has_unnamed_files(const std::filesystem::path& dir);

struct MinisignKeyPair {
  std::filesystem::path public_key_file;
  std::filesystem::path secret_key_file;
  std::string public_key_text;  // the public-key file's text
  std::string setting;          // the update key setting: Base64 of that file
};

// Generates a key pair as `dir`/`name`.pub and `dir`/`name`.key. Records a test failure
// (and returns empty texts) when minisign fails.
MinisignKeyPair make_minisign_key(const std::filesystem::path& dir, const std::string& name);

enum class MinisignForm { prehashed, legacy };

// Signs `file` and returns the signature file's text; records a test failure on error.
std::string minisign_sign(const MinisignKeyPair& key, const std::filesystem::path& file,
                          MinisignForm form = MinisignForm::prehashed,
                          const std::string& trusted_comment = "release 1.0.1");

// A signature text with its trusted-comment line replaced, the global signature kept.
std::string with_trusted_comment(const std::string& signature_text, const std::string& comment);

}  // namespace lumirel::testing_support
