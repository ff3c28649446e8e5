/*
 * Stands in for the user: a box or question is first recorded, then the while_open hook runs as if
 * the dialog were on screen, and after that a question takes its answer from the front of its
 * queue. Because the answer is taken last, the hook can still queue it. Save and open dialogs
 * share one queue, so file answers must be prepared in the order the dialogs appear.
 */
#include "app/prompter_script.hpp"

#include <algorithm>

namespace app {
namespace {

std::string_view box_kind_name(BoxKind kind) {
  switch (kind) {
    case BoxKind::information:
      return "information";
    case BoxKind::warning:
      return "warning";
    case BoxKind::error:
      return "error";
  }
  return "information";
}

// A prepared empty optional also reads as cancelled, but it uses up its place in the queue.
template <class T>
T take_front(std::deque<T>& answers, T fallback) {
  if (answers.empty()) return fallback;
  T out = std::move(answers.front());
  answers.pop_front();
  return out;
}

}  // namespace

void ScriptedPrompter::record(PromptCall call) {
  // Copied, not moved, because the hook below still reads `call`; a nested call may also grow
  // calls_ meanwhile.
  calls_.push_back(call);
  ++open_;
  // A call made from inside the hook finds open_ at 1 and raises it to 2, so deepest_ becomes 2.
  deepest_ = std::max(deepest_, open_);
  if (while_open) {
    try {
      while_open(call);
    } catch (...) {
      --open_;
      throw;
    }
  }
  --open_;
}

void ScriptedPrompter::show_box(BoxKind kind, std::string_view title, std::string_view text) {
  record({std::string(box_kind_name(kind)), std::string(title), std::string(text)});
}

bool ScriptedPrompter::ask_yes_no(std::string_view title, std::string_view text) {
  record({"yes_no", std::string(title), std::string(text)});
  return take_front(yes_no_answers, false);
}

std::optional<std::string> ScriptedPrompter::ask_text(std::string_view title,
                                                      std::string_view prompt, bool masked,
                                                      std::string_view) {
  record({"text", std::string(title), std::string(prompt), masked});
  return take_front(text_answers, std::optional<std::string>());
}

std::optional<std::filesystem::path> ScriptedPrompter::ask_save_file(
    std::string_view title, std::string_view suggested_name, const FileFilter&) {
  record({"save_file", std::string(title), std::string(suggested_name)});
  return take_front(file_answers, std::optional<std::filesystem::path>());
}

std::optional<std::filesystem::path> ScriptedPrompter::ask_open_file(std::string_view title,
                                                                     const FileFilter&) {
  record({"open_file", std::string(title), {}});
  return take_front(file_answers, std::optional<std::filesystem::path>());
}

std::vector<PromptCall> ScriptedPrompter::calls_of(std::string_view kind) const {
  std::vector<PromptCall> out;
  for (const auto& call : calls_)
    if (call.kind == kind) out.push_back(call);
  return out;
}

}  // namespace app
