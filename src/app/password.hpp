#pragma once
// The local password lock: a salted SHA-256 hash in `app_auth.dat`, one line
// "{salt}:{hash}" (32 and 64 lower-case hexadecimal digits). The password itself
// is never stored, shown or logged.
#include <filesystem>
#include <string>
#include <string_view>

namespace app {

inline constexpr std::string_view kPasswordFileName = "app_auth.dat";

// Prepares the password folder before any window exists and gives the password
// file's path: creates the folder and copies a program-folder `app_auth.dat`
// there (contents and file times) when the folder lacks one. When either fails
// the program folder holds the password file for this run. Never throws.
std::filesystem::path prepare_password_folder();

namespace detail {

// Lower-case hex SHA-256 of the salt's text followed by the password (UTF-8).
std::string _hash_password(std::string_view password, std::string_view salt);

// A fresh salt, then the file replaced atomically, readable by the owner only.
// Throws when it cannot be written.
void _save_password(std::string_view password, const std::filesystem::path& file);

// False when the file is missing or does not read as "{32 hex}:{64 hex}" after
// trimming white space (an unreadable file is left in place and never opens
// the program); otherwise whether the password's hash equals the stored one.
bool _verify_password(std::string_view password, const std::filesystem::path& file);

}  // namespace detail
}  // namespace app
