#pragma once
// A Prompter that answers from a script instead of asking a person: every call
// is recorded, questions take the next prepared answer of their kind (or the
// cautious default: no, cancelled). Used by the window tests and benchmarks.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/prompter.hpp"

namespace app {

struct PromptCall {
  std::string
      kind;  // "information", "warning", "error", "yes_no", "text", "save_file", "open_file"
  std::string title;
  std::string text;  // the box text, the question or the prompt; the suggested file name
  bool masked = false;
};

class ScriptedPrompter : public Prompter {
 public:
  void show_box(BoxKind kind, std::string_view title, std::string_view text) override;
  bool ask_yes_no(std::string_view title, std::string_view text) override;
  std::optional<std::string> ask_text(std::string_view title, std::string_view prompt, bool masked,
                                      std::string_view initial) override;
  std::optional<std::filesystem::path> ask_save_file(std::string_view title,
                                                     std::string_view suggested_name,
                                                     const FileFilter& filter) override;
  std::optional<std::filesystem::path> ask_open_file(std::string_view title,
                                                     const FileFilter& filter) override;

  // Prepared answers, taken front first.
  std::deque<bool> yes_no_answers;
  std::deque<std::optional<std::string>> text_answers;
  std::deque<std::optional<std::filesystem::path>> file_answers;

  // Runs while a call is "open", as a real modal dialog would run its own event
  // loop; a test can wait or look around in it.
  std::function<void(const PromptCall&)> while_open;

  const std::vector<PromptCall>& calls() const { return calls_; }
  std::vector<PromptCall> calls_of(std::string_view kind) const;
  void clear() { calls_.clear(); }
  // The most calls that were open at the same time (1 unless one nested in another).
  int deepest() const { return deepest_; }

 private:
  void record(PromptCall call);

  std::vector<PromptCall> calls_;
  int open_ = 0;
  int deepest_ = 0;
};

}  // namespace app
