/*
 * Produces what a software download server hands out: a zip archive, a PDF manual and a JSON
 * manifest with the archive's SHA-256 and an Ed25519 signature. zip_stored packs the entries
 * uncompressed, SigningKey signs the text from release_signing_text, and ReleaseFiles ties them
 * together. Archive and manual are built once, on first use, and shared from then on. The manifest
 * is assembled on each call and has the archive built first, because the hash is set along with
 * it.
 */
#include "sim/services/release_files.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/random.hpp"
#include "sim/model/seeded_random.hpp"

namespace sim {
namespace {

std::uint32_t crc32(const std::string& bytes) {
  // Built on the first call only; each slot holds the checksum step for one byte value, which
  // saves the loop over eight bits per input byte.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // The all-ones start and the final inversion belong to the CRC-32 that zip uses; without them
  // unpackers would report damaged entries.
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Zip fields are little-endian: 0x1234 is appended as 34, then 12. Bits above the low 16 are
// dropped.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

constexpr std::uint32_t kUtf8Names = 1u << 11;
// Years count from 1980 in the bits from 9 up, the month sits at bit 5 and the day in the low five
// bits, so 46 stands for 2026. A fixed date keeps the output the same for the same entries.
constexpr std::uint32_t kDosDate = (46u << 9) | (1u << 5) | 1u;  // 2026-01-01

}  // namespace

std::string zip_stored(const std::vector<std::pair<std::string, std::string>>& entries,
                       const std::vector<std::string>& executables) {
  // One pass fills two buffers: out takes each local header with its data, central the matching
  // directory record, which has to follow after the last entry.
  std::string out, central;
  for (const auto& [name, data] : entries) {
    // The size and offset fields have 32 bits, and 0xFFFFFFFF is reserved as the ZIP64 marker, so
    // the largest value allowed is one less.
    if (data.size() > 0xFFFFFFFEu || out.size() > 0xFFFFFFFEu)
      throw std::length_error("zip_stored: entries beyond 4 GiB need ZIP64");
    // Taken before the local header is written, since the directory record must point at the
    // header's first byte.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    put32(out, 0x04034B50);
    put16(out, 10);
    put16(out, kUtf8Names);
    put16(out, 0);  // stored
    put16(out, 0);
    put16(out, kDosDate);
    put32(out, crc);
    // Compressed and uncompressed size, equal because the data is stored as it is.
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);
    out += name;
    out += data;

    put32(central, 0x02014B50);
    put16(central, 0x031E);  // made by: Unix, 3.0
    put16(central, 10);
    put16(central, kUtf8Names);
    put16(central, 0);
    put16(central, 0);
    put16(central, kDosDate);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, static_cast<std::uint32_t>(name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    const bool executable =
        std::find(executables.begin(), executables.end(), name) != executables.end();
    // The upper half is the Unix mode, read that way because the record says it was made on Unix:
    // 0755 for directories and executables, 0644 for other files. The low 0x10 is the DOS
    // directory flag.
    put32(central, name.ends_with('/') ? 0x41ED0010u : executable ? 0x81ED0000u : 0x81A40000u);
    put32(central, offset);
    central += name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  // Entries on this disk and in total, the same for a single-part archive.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("sha256_hex: digest failed");
  return base::to_hex(std::string(reinterpret_cast<const char*>(digest), length));
}

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// OpenSSL returns null when the seed is not 32 bytes long, so both callers test the key before
// they use it.
PKey private_key_of(const std::string& seed) {
  return PKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(seed.data()),
                                           seed.size()),
              EVP_PKEY_free);
}

std::string bytes_of_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

// A fresh random seed gives each such object its own key pair, so signatures cannot be checked
// with the public key of an earlier one.
SigningKey::SigningKey() : SigningKey(base::to_hex(base::secure_random_bytes(32))) {}

// Deriving the public key here also proves the seed usable, so a bad one fails at construction and
// not at the first signature.
SigningKey::SigningKey(const std::string& seed_hex) : seed_(bytes_of_hex(seed_hex)) {
  const PKey key = private_key_of(seed_);
  unsigned char pub[32];
  std::size_t length = sizeof pub;
  if (seed_.size() != 32 || !key || EVP_PKEY_get_raw_public_key(key.get(), pub, &length) != 1)
    throw std::invalid_argument("SigningKey: a 32-byte Ed25519 seed in hex is expected");
  public_hex_ = base::to_hex(std::string(reinterpret_cast<const char*>(pub), length));
}

std::string SigningKey::sign_hex(const std::string& message) const {
  const PKey key = private_key_of(seed_);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  // Ed25519 does its own hashing, so OpenSSL wants a null digest and the whole message in a single
  // EVP_DigestSign call.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error("SigningKey: signing failed");
  return base::to_hex(std::string(reinterpret_cast<const char*>(signature), length));
}

// Binds the version to the hash, so a signature does not carry over to another version. A checker
// must rebuild this text byte for byte, with no newline at the end.
std::string release_signing_text(const std::string& version, const std::string& sha256_hex) {
  return "moru-release\n" + version + "\n" + sha256_hex;
}

ReleaseFiles::ReleaseFiles(ReleaseSettings settings, std::uint64_t seed)
    : settings_(std::move(settings)),
      seed_(seed),
      key_(settings_.signing_key_hex.empty() ? SigningKey()
                                             : SigningKey(settings_.signing_key_hex)) {}

std::shared_ptr<const std::string> ReleaseFiles::archive() {
  // Simultaneous first callers wait for one build. If it throws, the flag stays unset and the next
  // call tries again.
  std::call_once(archive_once_, [this] {
    std::vector<std::pair<std::string, std::string>> entries = settings_.files;
    std::vector<std::string> executables = settings_.executables;
    if (entries.empty()) {
      entries.emplace_back(settings_.executable_name,
                           "MZ simulated executable " + settings_.version);
      executables.push_back(settings_.executable_name);
      entries.emplace_back("_internal/", "");
      // The runtime description names its version, as the real one does.
      for (const auto& marker : settings_.runtime_markers)
        entries.emplace_back(marker, marker.ends_with(".json")
                                         ? "{\"version\": \"" + settings_.version + "\"}\n"
                                         : std::string("simulated runtime file\n"));
    }
    // This first build only measures the size. The payload entry's own headers take 118 bytes of
    // the 200 set aside: for a target of 1,000,000 and a build of 1,000 bytes, the padding is
    // 998,800 and the archive ends at 999,918. A target that is too small gives an empty payload.
    std::string build = zip_stored(entries, executables);
    // The payload is incompressible, so a transport's compression cannot shrink the archive.
    const std::size_t padding = settings_.archive_bytes > build.size() + 200
                                    ? settings_.archive_bytes - build.size() - 200
                                    : 0;
    std::string payload(padding, '\0');
    // Drawn from the seed, so the same settings and seed give the same bytes and hash on each run.
    // Every draw fills eight bytes, fewer at the end.
    Stream s(key_of(seed_, 77));
    for (std::size_t i = 0; i < payload.size(); i += 8) {
      const std::uint64_t v = s.next();
      for (std::size_t k = 0; k < 8 && i + k < payload.size(); ++k)
        payload[i + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    }
    entries.emplace_back("_internal/payload.bin", std::move(payload));
    archive_ = std::make_shared<const std::string>(zip_stored(entries, executables));
    archive_sha256_ = sha256_hex(*archive_);
  });
  return archive_;
}

std::shared_ptr<const std::string> ReleaseFiles::manual() {
  std::call_once(manual_once_, [this] {
    if (!settings_.manual_file.empty()) {
      // Read once; a manual of more than 64 MB is no manual. The command
      // line checked that the file is there.
      if (auto bytes = base::read_file_bytes(base::utf8_path(settings_.manual_file), 64u << 20)) {
        manual_ = std::make_shared<const std::string>(std::move(*bytes));
        return;
      }
    }
    // Reached when no manual is configured or reading it failed. Lines starting with % are PDF
    // comments, so they add size without changing the page.
    std::string pdf =
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
        "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >> endobj\n";
    while (pdf.size() < 12'288) pdf += "% simulated user manual padding line\n";
    pdf += "trailer << /Root 1 0 R >>\n%%EOF\n";
    manual_ = std::make_shared<const std::string>(std::move(pdf));
  });
  return manual_;
}

base::Json ReleaseFiles::manifest() {
  // Called for its side effect: archive_sha256_ is filled in only while the archive is built, and
  // both the hash field and the signature need it.
  archive();
  base::Json changes = base::Json::array();
  for (const auto& [v, t] : settings_.changes) changes.push_back({{"v", v}, {"t", t}});
  base::Json scalping = base::Json::object();
  scalping["version"] = settings_.version;
  scalping["changes"] = std::move(changes);
  scalping["notice"] = settings_.notice;
  scalping["sha256"] = archive_sha256_;
  scalping["signature"] = key_.sign_hex(release_signing_text(settings_.version, archive_sha256_));
  base::Json out = base::Json::object();
  out["scalping"] = std::move(scalping);
  out["swing"] = {{"version", "2.0.4"}, {"changes", base::Json::array()}};
  return out;
}

}  // namespace sim
