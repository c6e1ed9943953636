#pragma once
// minisign signatures and their check. A signature file has four lines: an untrusted
// comment; Base64 of the algorithm ("Ed": the file itself was signed, the legacy form;
// "ED": its BLAKE2b-512 hash was, the prehashed form), the signer's key id and the 64-byte
// Ed25519 signature; the trusted comment; Base64 of the global signature, which signs the
// signature bytes followed by the trusted comment's text, so that the comment cannot be
// changed without the key.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/updater/minisign_key.h"

namespace lumirel {

enum class MinisignAlgorithm { legacy, prehashed };

struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::prehashed;
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads a signature given as the signature file's text or as standard Base64 of it (as
// release manifests often carry it, on one line).
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks a file handed over piece by piece, so a large download need not sit in memory
// twice: the prehashed form only hashes; the legacy form keeps the bytes, since Ed25519
// needs the whole message. Failure texts name what did not match.
class MinisignVerifier {
 public:
  MinisignVerifier(const MinisignPublicKey& key, MinisignSignature signature);
  ~MinisignVerifier();
  MinisignVerifier(const MinisignVerifier&) = delete;
  MinisignVerifier& operator=(const MinisignVerifier&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  // The key id, the file's signature and the global signature over the trusted comment.
  Result<void> finish();

 private:
  struct HashState;
  MinisignPublicKey key_;
  MinisignSignature signature_;
  std::unique_ptr<HashState> hash_;
  std::vector<std::uint8_t> message_;  // legacy form only
};

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> file);

}  // namespace lumirel
