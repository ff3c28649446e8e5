#pragma once
// One member of the candidate universe, filled from its listing row.
#include <string>

#include "base/json.hpp"

namespace universe {

struct Candidate {
  std::string code;  // six-digit stock code
  std::string name;
  double price = 0;       // closing price of the listing date, won
  double change_pct = 0;  // change against the previous close, percent
  double amount = 0;      // trading value of the listing date, won
  double volume = 0;      // traded shares of the listing date
  std::string market;     // "KOSPI" or "KOSDAQ"

  // Keys in the order code, name, price, change_pct, amount, volume, market.
  base::Json to_json() const;
  // Throws base::NumberError or nlohmann::json::exception for a malformed record.
  static Candidate from_json(const base::Json& value);

  bool operator==(const Candidate&) const = default;
};

}  // namespace universe
