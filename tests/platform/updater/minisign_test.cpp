// minisign keys and signatures, checked against files that the minisign tool itself signs.
#include "platform/updater/minisign_signature.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "platform/updater/base64.h"
#include "platform/updater/minisign_key.h"
#include "support/minisign_cli.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using testing_support::bytes_of;
using testing_support::MinisignForm;
using testing_support::MinisignKeyPair;

// Splits on '\n' only, so a CR stays at the end of its line; a final line feed adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Puts the terminator after every line, the last one included.
std::string join_lines(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string out;
  for (const auto& l : lines) out += l + end;
  return out;
}

// The fixture's state is static and shared by all tests. It holds two key pairs made by the
// minisign tool and one 100000-byte file. Each signature is made over that file at the time it is
// needed.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Created here and deleted in TearDownTestSuite, so the directory and the keys in it outlive
    // every test of the suite.
    dir_ = new testing_support::TempDir();
    ours_ = testing_support::make_minisign_key(dir_->path(), "ours");
    theirs_ = testing_support::make_minisign_key(dir_->path(), "theirs");
    // Bigger than one read piece, so the prehashed check hashes in several steps.
    for (int i = 0; i < 100000; ++i) content_ += static_cast<char>('A' + i % 53);
    file_ = dir_->file("release.bin");
    testing_support::write_file(file_, content_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // A key that fails to parse records a test failure but still returns an empty key, so the test
  // goes on and the following checks fail visibly.
  static MinisignPublicKey key(const MinisignKeyPair& pair) {
    auto k = parse_minisign_public_key_setting(pair.setting);
    EXPECT_TRUE(k.ok()) << k.error();
    return k.ok() ? *k : MinisignPublicKey{};
  }

  static std::string sign(const MinisignKeyPair& pair, MinisignForm form, const std::string& comment = "release 1.0.1") {
    return testing_support::minisign_sign(pair, file_, form, comment);
  }

  // Verification is always against our key. A parse error is passed on unchanged, so the case
  // tables can compare its text.
  static Result<void> verify(const std::string& signature_text, const std::string& content = content_) {
    auto signature = parse_minisign_signature(signature_text);
    if (!signature) return fail(signature.error());
    return verify_minisign(key(ours_), *signature, bytes_of(content));
  }

  static inline testing_support::TempDir* dir_ = nullptr;
  static inline MinisignKeyPair ours_, theirs_;
  static inline std::string content_;
  static inline std::filesystem::path file_;
};

TEST_F(MinisignTest, ReadsTheToolsPublicKeyAsFileAndAsSetting) {
  auto from_file = parse_minisign_public_key_file(ours_.public_key_text);
  ASSERT_TRUE(from_file.ok()) << from_file.error();
  const auto from_setting = key(ours_);
  EXPECT_EQ(from_file->key_id, from_setting.key_id);
  EXPECT_EQ(from_file->key, from_setting.key);
  // The tool names the key id in the untrusted comment, as a hex number without leading
  // zeros; ours must read the same number.
  const std::string comment = lines_of(ours_.public_key_text)[0];
  const std::string prefix = "untrusted comment: minisign public key ";
  ASSERT_EQ(comment.rfind(prefix, 0), 0u) << comment;
  // Compared as numbers because the tool drops leading zeros, while format_minisign_key_id always
  // gives 16 hex digits.
  EXPECT_EQ(std::stoull(comment.substr(prefix.size()), nullptr, 16),
            std::stoull(format_minisign_key_id(from_setting.key_id), nullptr, 16));
  EXPECT_EQ(format_minisign_key_id(from_setting.key_id).size(), 16u);
  EXPECT_NE(key(theirs_).key_id, from_setting.key_id);
}

TEST_F(MinisignTest, RefusesSettingsThatAreNoPublicKey) {
  const auto lines = lines_of(ours_.public_key_text);
  // The second line of the public key file is the Base64 key: two algorithm bytes, then the key id
  // and the key.
  auto key_bytes = decode_base64(lines[1]).value();
  auto wrong_algorithm = key_bytes;
  // Changes only the second of the two algorithm bytes.
  wrong_algorithm[1] = 'D';
  struct Case {
    const char* name;
    std::string setting;
  };
  // A setting is the Base64 of the whole two-line public key file. These cases cover an unpadded
  // setting, surrounding blank lines, a third line, a missing comment, and a key one byte short of
  // the full key line; each must be refused.
  const Case cases[] = {
      {"empty", ""},
      {"not Base64", "not a key!"},
      {"Base64 of prose", encode_base64(std::string("hello world\n"))},
      {"the bare key line", lines[1]},
      {"Base64 without padding", ours_.setting.substr(0, ours_.setting.find('='))},
      {"blank lines around the setting", "\n" + ours_.setting + "\n"},
      {"key line alone", encode_base64(lines[1] + "\n")},
      {"no untrusted comment", encode_base64("comment: x\n" + lines[1] + "\n")},
      {"a third line", encode_base64(ours_.public_key_text + "extra\n")},
      {"key cut short", encode_base64(lines[0] + "\n" + encode_base64(std::span(key_bytes).first(41)) + "\n")},
      {"not an Ed25519 key", encode_base64(lines[0] + "\n" + encode_base64(wrong_algorithm) + "\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_minisign_public_key_setting(c.setting).ok());
  }
  // CR LF line ends inside the encoded file are accepted.
  EXPECT_TRUE(parse_minisign_public_key_setting(encode_base64(join_lines(lines, "\r\n"))).ok());
}

TEST_F(MinisignTest, AcceptsBothFormsAsTextAndAsBase64) {
  // Each form is signed by the tool and must be read and checked both ways.
  for (auto form : {MinisignForm::prehashed, MinisignForm::legacy}) {
    const std::string text = sign(ours_, form);
    const auto parsed = parse_minisign_signature(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // The algorithm is read from the signature bytes, not from the form that was requested.
    EXPECT_EQ(parsed->algorithm, form == MinisignForm::prehashed ? MinisignAlgorithm::prehashed : MinisignAlgorithm::legacy);
    EXPECT_EQ(parsed->trusted_comment, "release 1.0.1");

    std::string wrapped = encode_base64(text);
    // Inserts a line feed every 60 characters: the step is 61 because each insertion shifts the
    // rest by one, giving newlines at 60, 121, 182, and so on.
    for (std::size_t at = 60; at < wrapped.size(); at += 61) wrapped.insert(at, "\n");
    struct Case {
      const char* name;
      std::string signature;
    };
    const Case cases[] = {
        {"signature file", text},
        {"Base64 of it", encode_base64(text)},
        {"Base64 wrapped over lines", wrapped},
        {"with CR LF line ends", join_lines(lines_of(text), "\r\n")},
        {"without the final line feed", text.substr(0, text.size() - 1)},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(form == MinisignForm::legacy ? "legacy, " : "prehashed, ") + c.name);
      auto verified = verify(c.signature);
      EXPECT_TRUE(verified.ok()) << verified.error();
    }
    // Piece by piece, as the install reads the file back.
    MinisignVerifier verifier(key(ours_), parsed.value());
    for (std::size_t at = 0; at < content_.size(); at += 7777) {
      verifier.update(bytes_of(content_.substr(at, 7777)));
    }
    EXPECT_TRUE(verifier.finish().ok());
  }
}

TEST_F(MinisignTest, RefusesChangedFilesOtherKeysAndChangedTrustedComments) {
  for (auto form : {MinisignForm::prehashed, MinisignForm::legacy}) {
    const std::string good = sign(ours_, form);
    const std::string by_theirs = sign(theirs_, form);
    // Their signature relabelled with our key id: only the Ed25519 check can catch it.
    auto their_lines = lines_of(by_theirs);
    auto sig_bytes = decode_base64(their_lines[1]).value();
    const auto our_id = key(ours_).key_id;
    // With our key id copied over, the key id check passes and only the signature itself can fail.
    std::copy(our_id.begin(), our_id.end(), sig_bytes.begin() + 2);
    their_lines[1] = encode_base64(sig_bytes);
    // Our file signature joined with the global signature of another comment.
    auto mixed = lines_of(good);
    mixed[3] = lines_of(sign(ours_, form, "another comment"))[3];
    std::string changed = content_;
    // Flips the lowest bit of the middle byte.
    changed[changed.size() / 2] ^= 1;

    struct Case {
      const char* name;
      std::string signature;
      std::string content;
      std::string error;
    };
    const Case cases[] = {
        {"one bit of the file changed", good, changed, "signature verification failed"},
        {"the file cut short", good, content_.substr(1), "signature verification failed"},
        {"signed by another key", by_theirs, content_, "signature made with key"},
        {"another key's signature under our key id", join_lines(their_lines), content_, "signature verification failed"},
        {"trusted comment changed", testing_support::with_trusted_comment(good, "release 9.9.9"), content_,
         "trusted comment verification failed"},
        {"global signature of another comment", join_lines(mixed), content_, "trusted comment verification failed"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(form == MinisignForm::legacy ? "legacy, " : "prehashed, ") + c.name);
      // Errors are matched as substrings, because messages such as the other key's carry further
      // detail.
      auto verified = verify(c.signature, c.content);
      ASSERT_FALSE(verified.ok());
      EXPECT_NE(verified.error().find(c.error), std::string::npos) << verified.error();
    }
  }
}

TEST_F(MinisignTest, RefusesTextsThatAreNoSignature) {
  // The cases below reuse the four lines of one prehashed signature.
  const auto lines = lines_of(sign(ours_, MinisignForm::prehashed));
  auto unknown_algorithm = decode_base64(lines[1]).value();
  // Replaces the first algorithm byte.
  unknown_algorithm[0] = 'X';
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"prose", "this is no signature"},
      {"three lines", join_lines({lines[0], lines[1], lines[2]})},
      {"five lines", join_lines(lines) + "more\n"},
      {"no untrusted comment", join_lines({"comment", lines[1], lines[2], lines[3]})},
      {"no trusted comment", join_lines({lines[0], lines[1], "comment: x", lines[3]})},
      {"signature line not Base64", join_lines({lines[0], "!!!!", lines[2], lines[3]})},
      {"signature line cut short", join_lines({lines[0], lines[1].substr(0, 40), lines[2], lines[3]})},
      {"unknown algorithm", join_lines({lines[0], encode_base64(unknown_algorithm), lines[2], lines[3]})},
      {"global signature cut short", join_lines({lines[0], lines[1], lines[2], lines[3].substr(0, 40)})},
      {"Base64 of prose", encode_base64(std::string("untrusted comment: x\n"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_minisign_signature(c.text);
    ASSERT_FALSE(parsed.ok());
    // Every refusal, whatever its cause, starts with "invalid signature: ".
    EXPECT_EQ(parsed.error().rfind("invalid signature: ", 0), 0u) << parsed.error();
  }
}

}  // namespace
}  // namespace lumirel
