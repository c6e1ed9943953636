/*
 * Reads minisign signatures and checks files against them with libsodium. A signature's text, or
 * Base64 of it, is checked line by line into a MinisignSignature. MinisignVerifier is then fed the
 * file piece by piece through update, which hashes (prehashed form) or gathers (legacy form) the
 * bytes. finish then verifies the key id, the file's signature and the global signature in that
 * order.
 */
#include "platform/updater/minisign_signature.h"

#include <sodium.h>

#include <algorithm>
#include <cassert>

#include "platform/updater/base64.h"

namespace lumirel {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

Result<MinisignSignature> parse_signature_file(std::string_view text) {
  const auto lines = split_minisign_lines(text);
  if (lines.size() != 4) return fail("a minisign signature has four lines");
  if (!lines[0].starts_with(kUntrustedPrefix)) return fail("the first line is not an untrusted comment");
  if (!lines[2].starts_with(kTrustedPrefix)) return fail("the third line is not a trusted comment");

  auto sig = decode_base64(lines[1]);
  if (!sig || sig->size() != 2 + 8 + 64) return fail("the signature line does not hold 74 bytes of Base64");
  MinisignSignature out;
  // The case of the second byte alone tells the forms apart: "Ed" is legacy, "ED" prehashed.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    out.algorithm = MinisignAlgorithm::legacy;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.algorithm = MinisignAlgorithm::prehashed;
  } else {
    return fail("unknown signature algorithm");
  }
  std::copy_n(sig->begin() + 2, out.key_id.size(), out.key_id.begin());
  std::copy_n(sig->begin() + 10, out.signature.size(), out.signature.begin());

  // The text after the prefix is kept byte for byte, since the global signature is checked over
  // exactly these bytes.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return fail("the global signature line does not hold 64 bytes of Base64");
  std::copy(global->begin(), global->end(), out.global_signature.begin());
  return out;
}

bool sodium_ready() {
  // sodium_init runs once, on first use, as a function-local static; if it fails, every call
  // reports false.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  std::string_view trimmed = text;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t' || trimmed.front() == '\r' ||
                              trimmed.front() == '\n')) {
    trimmed.remove_prefix(1);
  }
  // Text starting with the untrusted-comment prefix is read as the file itself; anything else is
  // taken as Base64 with inner whitespace skipped, such as a manifest's one-line form.
  if (trimmed.starts_with(kUntrustedPrefix)) return prefixed("invalid signature: ", parse_signature_file(trimmed));
  auto decoded = decode_base64(trimmed, /*skip_whitespace=*/true);
  if (!decoded) return fail("invalid signature: neither a minisign signature nor Base64 of one");
  const std::string file(decoded->begin(), decoded->end());
  return prefixed("invalid signature: ", parse_signature_file(file));
}

struct MinisignVerifier::HashState {
  crypto_generichash_state state;
};

MinisignVerifier::MinisignVerifier(const MinisignPublicKey& key, MinisignSignature signature)
    : key_(key), signature_(std::move(signature)) {
  // The hash state exists only for the prehashed form and only once libsodium has started; without
  // it update ignores the bytes, and finish fails on sodium_ready before reaching the state.
  if (signature_.algorithm == MinisignAlgorithm::prehashed && sodium_ready()) {
    hash_ = std::make_unique<HashState>();
    crypto_generichash_init(&hash_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
  }
}

MinisignVerifier::~MinisignVerifier() = default;

void MinisignVerifier::update(std::span<const std::uint8_t> bytes) {
  if (signature_.algorithm == MinisignAlgorithm::prehashed) {
    if (hash_) crypto_generichash_update(&hash_->state, bytes.data(), bytes.size());
  } else {
    message_.insert(message_.end(), bytes.begin(), bytes.end());
  }
}

Result<void> MinisignVerifier::finish() {
  if (!sodium_ready()) return fail("the signature library cannot start");
  // Compared before any cryptography so that a signature by another key fails with both ids named.
  if (signature_.key_id != key_.key_id) {
    return fail("signature made with key " + format_minisign_key_id(signature_.key_id) + ", not with the update key " +
                format_minisign_key_id(key_.key_id));
  }
  static_assert(crypto_generichash_BYTES_MAX == 64, "minisign hashes with BLAKE2b-512");
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  // For the legacy form the message is the gathered bytes; for the prehashed form it is replaced
  // below by the 64-byte BLAKE2b digest.
  std::span<const std::uint8_t> message = message_;
  if (signature_.algorithm == MinisignAlgorithm::prehashed) {
    assert(hash_);
    crypto_generichash_final(&hash_->state, digest.data(), digest.size());
    message = digest;
  }
  if (crypto_sign_verify_detached(signature_.signature.data(), message.data(), message.size(), key_.key.data()) != 0) {
    return fail("signature verification failed");
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment's text, so
  // a changed comment fails even when the file's signature holds.
  std::vector<std::uint8_t> global(signature_.signature.begin(), signature_.signature.end());
  global.insert(global.end(), signature_.trusted_comment.begin(), signature_.trusted_comment.end());
  if (crypto_sign_verify_detached(signature_.global_signature.data(), global.data(), global.size(),
                                  key_.key.data()) != 0) {
    return fail("trusted comment verification failed");
  }
  return ok();
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> file) {
  MinisignVerifier verifier(key, signature);
  verifier.update(file);
  return verifier.finish();
}

}  // namespace lumirel
