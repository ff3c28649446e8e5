#pragma once
// The listing host: one file per weekday, none for weekends, future dates, or
// today before the publish hour (KST). Recent files are kept once built.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/time.hpp"
#include "sim/model/stock_catalog.hpp"
#include "sim/model/trading_calendar.hpp"

namespace sim {

inline constexpr const char* kListingPathPrefix =
    "/FinanceData/fdr_krx_data_cache/refs/heads/master/data/listing/krx/";

class ListingFiles {
 public:
  ListingFiles(const StockCatalog& catalog, std::uint64_t seed, int publish_hour);

  // The file of `date` as of the real moment `now`; null when the host has none.
  std::shared_ptr<const std::string> file_for(Date date, base::Instant now);
  bool is_published(Date date, base::Instant now) const;

 private:
  const StockCatalog& catalog_;
  std::uint64_t seed_;
  int publish_hour_;
  std::mutex mutex_;
  std::map<Date, std::shared_ptr<const std::string>> kept_;
};

}  // namespace sim
