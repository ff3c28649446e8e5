/*
 * Builds the messages for the window, reads their payload back and writes them as JSON. Each
 * factory sets the kind together with the payload alternative that belongs to it, while the
 * readers and the JSON form go by the alternative actually held, not by the kind.
 */
#include "app/ui_message.hpp"

namespace app {

UiMessage UiMessage::update(std::string text) {
  // The values follow the member order of UiMessage; `warning` and `exit_price` are left to their
  // defaults, so reordering the members would break these lists.
  return {std::string(kKindUpdate), std::move(text), nullptr, std::nullopt};
}

UiMessage UiMessage::warning_update(std::string text) {
  UiMessage message = update(std::move(text));
  message.warning = true;
  return message;
}

UiMessage UiMessage::rows(std::vector<SignalRow> rows,
                          std::shared_ptr<const ChartSnapshot> charts) {
  return {std::string(kKindRows), std::move(rows), std::move(charts), std::nullopt};
}

UiMessage UiMessage::alert(std::string text) {
  return {std::string(kKindAlert), std::move(text), nullptr, std::nullopt};
}

UiMessage UiMessage::exit_signal(std::string position_id,
                                 std::optional<positions::ExitAction> action,
                                 std::optional<double> price) {
  UiMessage message{std::string(kKindExitSignal), std::move(position_id), nullptr,
                    std::move(action)};
  message.exit_price = price;
  return message;
}

// The shared empty string lets a reference be returned for a rows message too; otherwise the
// reference lives only as long as the message.
const std::string& UiMessage::text() const {
  static const std::string none;
  const auto* text = std::get_if<std::string>(&payload);
  return text ? *text : none;
}

const std::vector<SignalRow>& UiMessage::row_list() const {
  static const std::vector<SignalRow> none;
  const auto* rows = std::get_if<std::vector<SignalRow>>(&payload);
  return rows ? *rows : none;
}

// The charts and the exit price are not written, and `warning` appears only when set.
void to_json(base::Json& out, const UiMessage& message) {
  out = base::Json::object();
  out["kind"] = message.kind;
  if (const auto* rows = std::get_if<std::vector<SignalRow>>(&message.payload))
    out["payload"] = *rows;
  else
    out["payload"] = message.text();
  if (message.exit_action) out["exit_action"] = *message.exit_action;
  if (message.warning) out["warning"] = true;
}

}  // namespace app
