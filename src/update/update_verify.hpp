#pragma once
// Verification of a downloaded release: the maker signs, with Ed25519, the
// version text together with the archive's SHA-256, so neither a replaced
// archive nor an older signed one offered as a newer version passes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace update::detail {

// The bytes the maker signs: "moru-release\n{version}\n{sha256 hex, lower case}".
std::string _release_signing_text(std::string_view version, std::string_view sha256_hex);

// Lower-case hex SHA-256 of a file, read in pieces; absent when unreadable.
std::optional<std::string> _sha256_file(const std::filesystem::path& path);

// Nothing when `archive` is the release `version` signed by `public_key_hex`;
// otherwise the failure text for the user. Missing values fail.
std::optional<std::string> _verify_release(const std::filesystem::path& archive,
                                           std::string_view version,
                                           const std::optional<std::string>& sha256_hex,
                                           const std::optional<std::string>& signature_hex,
                                           std::string_view public_key_hex);

}  // namespace update::detail
