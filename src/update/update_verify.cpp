/*
 * An archive is accepted through a chain of checks: the build's public key must be usable, the
 * manifest's signature must hold over the version and digest, and the file's own digest must equal
 * the signed one. The signature covers the digest and not the file, so neither check is enough
 * without the other. The large file is read only after the signature holds. Each failure returns
 * the text for the user, and success returns nothing.
 */
#include "update/update_verify.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <vector>

#include "base/http_client.hpp"
#include "base/random.hpp"

namespace update::detail {
namespace {

constexpr std::string_view kNoKey =
    "업데이트 검증 키가 이 빌드에 없어 새 버전을 확인할 수 없습니다";
constexpr std::string_view kNoSignature = "배포 정보에 검증값(SHA-256·서명)이 없습니다";
constexpr std::string_view kBadSignature = "배포 파일의 서명이 올바르지 않습니다";
constexpr std::string_view kBadDigest =
    "내려받은 파일이 배포 정보와 일치하지 않습니다 (SHA-256 불일치)";

// Two characters make one byte, in either case: "a7" gives 10 * 16 + 7 = 167. An odd length or a
// foreign character fails as a whole. The decoded length is left to the caller to check.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, hence the unsigned char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool signature_holds(const std::string& public_key, const std::string& signature,
                     const std::string& message) {
  // Ed25519 uses raw public keys of 32 bytes and signatures of 64.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(public_key.data()),
                                  public_key.size()),
      EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument is null because Ed25519 does its own hashing, and OpenSSL takes the
  // message in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // Only 1 means valid. 0 is a mismatch and a negative value an error, and both count as not
  // valid.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace

// The signer must produce exactly these bytes: a fixed first line, the version as given, then the
// digest in lower case with no newline after it. Changing a byte here makes existing signatures
// fail.
std::string _release_signing_text(std::string_view version, std::string_view sha256_hex) {
  std::string out = "moru-release\n";
  out += version;
  out += '\n';
  out += lower(sha256_hex);
  return out;
}

std::optional<std::string> _sha256_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> piece(base::kDownloadPieceBytes);
  // The last read usually comes up short and sets the fail state, yet gcount still reports its
  // bytes. They are hashed before the loop tests the stream again.
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto n = in.gcount();
    if (n > 0 && EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(n)) != 1)
      return std::nullopt;
  }
  // Reaching the end is normal, but bad() means a read error, and the digest of a partly read file
  // must not be returned.
  if (in.bad()) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  return base::to_hex(std::string(reinterpret_cast<const char*>(digest), length));
}

std::optional<std::string> _verify_release(const std::filesystem::path& archive,
                                           std::string_view version,
                                           const std::optional<std::string>& sha256_hex,
                                           const std::optional<std::string>& signature_hex,
                                           std::string_view public_key_hex) {
  const auto key = from_hex(public_key_hex);
  // A build without a usable key refuses every release instead of skipping the check.
  if (!key || key->size() != 32) return std::string(kNoKey);
  // 64 hex characters are the 32 bytes of a SHA-256.
  if (!sha256_hex || !signature_hex || sha256_hex->size() != 64) return std::string(kNoSignature);
  const auto signature = from_hex(*signature_hex);
  // The order guards the dereference of signature. The digest is decoded only to prove that it is
  // hex; the signed text uses its characters.
  if (!signature || !from_hex(*sha256_hex) ||
      !signature_holds(*key, *signature, _release_signing_text(version, *sha256_hex)))
    return std::string(kBadSignature);
  const auto actual = _sha256_file(archive);
  // The comparison is of text, so capitals in the manifest are lowered first. A file that cannot
  // be read gets the same answer as a mismatch.
  if (!actual || *actual != lower(*sha256_hex)) return std::string(kBadDigest);
  return std::nullopt;
}

}  // namespace update::detail
