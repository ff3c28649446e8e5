/*
 * Converts a Candidate to and from its JSON record; reading insists on each key, so a missing or
 * mistyped one throws and the caller gets no half-filled candidate with default zeros in place of
 * real figures.
 */
#include "universe/candidate.hpp"

#include "base/numbers.hpp"

namespace universe {

base::Json Candidate::to_json() const {
  return base::Json{
      {"code", code},     {"name", name},     {"price", price},  {"change_pct", change_pct},
      {"amount", amount}, {"volume", volume}, {"market", market}};
}

Candidate Candidate::from_json(const base::Json& value) {
  Candidate c;
  c.code = value.at("code").get<std::string>();
  c.name = value.at("name").get<std::string>();
  c.price = base::number_member(value, "price");
  c.change_pct = base::number_member(value, "change_pct");
  c.amount = base::number_member(value, "amount");
  c.volume = base::number_member(value, "volume");
  c.market = value.at("market").get<std::string>();
  return c;
}

}  // namespace universe
