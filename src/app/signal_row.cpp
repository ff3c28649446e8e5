#include "app/signal_row.hpp"

namespace app {

void to_json(base::Json& out, const SignalRow& row) {
  out = base::Json::object();
  out["name"] = row.name;
  out["code"] = row.code;
  out["market"] = row.market;
  out["price"] = row.price;
  out["score"] = row.score;
  out["signal"] = row.signal;
  out["reason"] = row.reason;
}

}  // namespace app
