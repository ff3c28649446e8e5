#pragma once
// Every question the window asks the user and every box it shows goes through
// this one interface, so the window can be driven without a person: the window
// program answers with real dialogs, tests with a script (prompter_script.hpp).
// Window thread only.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app {

enum class BoxKind { information, warning, error };

// A file dialog's filter, e.g. {"ZIP 파일", "*.zip"}.
struct FileFilter {
  std::string description;
  std::string pattern;
};

class Prompter {
 public:
  virtual ~Prompter() = default;

  // A modal message box; returns once the user has dismissed it.
  virtual void show_box(BoxKind kind, std::string_view title, std::string_view text) = 0;
  // Yes/no question; true for yes.
  virtual bool ask_yes_no(std::string_view title, std::string_view text) = 0;
  // One line of text; `masked` shows "*" for every character. Absent when cancelled.
  virtual std::optional<std::string> ask_text(std::string_view title, std::string_view prompt,
                                              bool masked = false,
                                              std::string_view initial = {}) = 0;
  // Absent when cancelled.
  virtual std::optional<std::filesystem::path> ask_save_file(std::string_view title,
                                                             std::string_view suggested_name,
                                                             const FileFilter& filter) = 0;
  virtual std::optional<std::filesystem::path> ask_open_file(std::string_view title,
                                                             const FileFilter& filter) = 0;

  void show_information(std::string_view title, std::string_view text) {
    show_box(BoxKind::information, title, text);
  }
  void show_warning(std::string_view title, std::string_view text) {
    show_box(BoxKind::warning, title, text);
  }
  void show_error(std::string_view title, std::string_view text) {
    show_box(BoxKind::error, title, text);
  }
};

}  // namespace app
