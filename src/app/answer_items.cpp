/*
 * Picks prices and required members out of market answers, and builds a prices answer from
 * streamed trades in the same shape. A question about a single code is answered by the first item
 * whatever its symbol; with several codes, items are matched by symbol. A price that cannot be
 * used is left out, whereas a missing required member throws.
 */
#include "app/answer_items.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/monitor_texts.hpp"
#include "base/numbers.hpp"

namespace app {

const base::Json* first_price_item(const market::ApiResult& result) {
  if (!result.ok) return nullptr;
  const base::Json& items = result["items"];
  if (!items.is_array() || items.empty()) return nullptr;
  return &items.front();
}

const base::Json& required_member(const market::ApiResult& result, std::string_view member) {
  // Data that is no object takes the same path as an absent member, so both throw the same error.
  const auto it = result.data.is_object() ? result.data.find(member) : result.data.end();
  if (it == result.data.end()) throw std::runtime_error(missing_member_text(member));
  return *it;
}

const base::Json* price_item_of(const market::ApiResult& result, const std::string& code,
                                std::size_t codes_asked) {
  const base::Json* first = first_price_item(result);
  // Also ends here with null when the answer failed or has no items.
  if (!first || codes_asked == 1) return first;
  for (const auto& item : result["items"]) {
    if (!item.is_object()) continue;
    const auto symbol = item.find("symbol");
    if (symbol != item.end() && symbol->is_string() &&
        symbol->get_ref<const std::string&>() == code)
      return &item;
  }
  return nullptr;
}

void read_price_items(const std::vector<std::string>& codes, const market::ApiResult& result,
                      std::map<std::string, double, std::less<>>& prices) {
  const base::Json& items = result["items"];
  if (!items.is_array()) return;
  for (const auto& item : items) {
    try {
      std::string code;
      if (codes.size() == 1) {
        code = codes.front();
      } else if (const auto symbol = item.find("symbol");
                 symbol != item.end() && symbol->is_string()) {
        code = symbol->get<std::string>();
      }
      // An item without a symbol leaves `code` empty and so normally matches nothing. For a
      // repeated code the first usable price wins; an unusable one does not block a later item.
      if (std::find(codes.begin(), codes.end(), code) != codes.end() && !prices.contains(code)) {
        const double price = base::number_member(item, "lastPrice");
        // Zero, negative and non-finite prices count as unread.
        if (std::isfinite(price) && price > 0) prices.emplace(std::move(code), price);
      }
    } catch (const std::exception&) {
      // left absent: told as unread by the pass
    }
    if (codes.size() == 1) break;
  }
}

market::ApiResult prices_from_trades(
    const std::vector<std::pair<std::string, const base::Json*>>& newest_trades) {
  base::Json items = base::Json::array();
  for (const auto& [code, trade] : newest_trades) {
    if (!trade) continue;
    try {
      base::Json item = base::Json::object();
      item["symbol"] = code;
      item["lastPrice"] = base::format_plain(base::number_member(*trade, "price"));
      items.push_back(std::move(item));
    } catch (const std::exception&) {
      // a trade whose price does not read gives no price: the code is left out
    }
  }
  // Still a success when no trade gave a price: the items are then an empty array, for which
  // first_price_item() returns null.
  return market::ApiResult::success({{"items", std::move(items)}});
}

}  // namespace app
