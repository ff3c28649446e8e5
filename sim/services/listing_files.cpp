/*
 * Decides whether the listing CSV of a date is out yet and builds it on demand from the stock
 * catalogue and a seed. file_for asks is_published first, then serves from or fills a small map
 * under mutex_.
 */
#include "sim/services/listing_files.hpp"

#include "sim/model/listing_csv.hpp"

namespace sim {
namespace {
constexpr std::size_t kKeptFiles = 16;
}

ListingFiles::ListingFiles(const StockCatalog& catalog, std::uint64_t seed, int publish_hour)
    : catalog_(catalog), seed_(seed), publish_hour_(publish_hour) {}

bool ListingFiles::is_published(Date date, base::Instant now) const {
  if (!is_weekday(date)) return false;
  const Date today = kst_date(now);
  if (date > today) return false;
  if (date < today) return true;
  return base::fields_of(base::to_kst_wall(now)).hour >= publish_hour_;
}

std::shared_ptr<const std::string> ListingFiles::file_for(Date date, base::Instant now) {
  if (!is_published(date, now)) return nullptr;
  std::lock_guard lock(mutex_);
  if (auto it = kept_.find(date); it != kept_.end()) return it->second;
  // The map is ordered by date, so this drops the earliest date, not the least recently used. A
  // response still sending that file keeps it alive through its shared_ptr.
  if (kept_.size() >= kKeptFiles) kept_.erase(kept_.begin());
  auto file = std::make_shared<const std::string>(listing_csv(catalog_, date, seed_));
  kept_.emplace(date, file);
  return file;
}

}  // namespace sim
