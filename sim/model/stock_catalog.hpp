#pragma once
// The listed stocks of the synthetic market: a couple of thousand rows across
// KOSPI, KOSDAQ, KOSDAQ GLOBAL and KONEX, with the kinds a real listing holds
// (preferred shares, SPACs, REITs, suspended stocks, new-style codes with a
// letter). A few dozen of them are scripted: they pass every candidate
// condition on every day and run the scripted episodes intraday.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

enum class StockKind { Common, Preferred, Spac, Reit, Suspended };

struct StockProfile {
  std::string code;
  std::string name;
  std::string market;     // "KOSPI", "KOSDAQ", "KOSDAQ GLOBAL", "KONEX"
  std::string dept;       // the listing's "Dept" column
  std::string market_id;  // "STK", "KSQ", "KNX"
  StockKind kind = StockKind::Common;
  double anchor_price = 0;  // won; intraday prices move around it
  double daily_volume = 0;  // shares on a typical day
  double shares = 0;        // shares outstanding
  bool scripted = false;
  bool overheated = false;  // an OVERHEATED warning stands all day
  int episode_offset = 0;   // market minutes; staggers the episodes of the scripted stocks
  std::uint64_t key = 0;    // per-stock key for the deterministic draws
};

struct CatalogSize {
  int scripted = 30;  // half KOSPI, half KOSDAQ
  int total = 2400;
};

class StockCatalog {
 public:
  StockCatalog(std::uint64_t seed, CatalogSize size, int episode_period_minutes);

  // Every stock, largest market value first (the listing's row order).
  const std::vector<StockProfile>& all() const { return stocks_; }
  const StockProfile* find(const std::string& code) const;
  // The scripted stocks, in catalog order.
  std::vector<const StockProfile*> scripted() const;

 private:
  std::vector<StockProfile> stocks_;
  std::unordered_map<std::string, std::size_t> by_code_;
};

// The code the data-source health check asks for; always present, never scripted.
inline constexpr const char* kReferenceCode = "005930";

}  // namespace sim
