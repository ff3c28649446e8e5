#pragma once
// The candidate universe: the short list of stocks the monitoring cycle polls.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "universe/candidate.hpp"
#include "universe/check_requests.hpp"

namespace universe {

// At most `n` candidates, trading value descending, that meet every lettered
// condition. Each market's movers (2n of each, KOSPI first) form the pool;
// the daily conditions run on the whole pool and the live checks on at most
// max(3n, 40) of its members, so a build sends at most 4 x max(3n, 40)
// market-data requests. A market whose selection fails contributes nothing.
// Throws only when a volume-history file holds a non-numeric volume.
// `now` fixes the local dates of the listing files.
// Progress of the live checks, on the building thread: (0, to_check) once the
// pool is known, then after each check. to_check is the most the build makes;
// it stops earlier once n candidates passed.
using UniverseProgress = std::function<void(int checked, int to_check)>;
std::vector<Candidate> get_candidate_universe(int n = 30,
                                              std::optional<base::Instant> now = std::nullopt,
                                              const UniverseProgress& progress = {});

// What a rebuild brings along.
struct BuildContext {
  // The codes of the universe the build replaces. A member whose live check
  // got no answer (a failed request) stays: it met every condition last time,
  // and one failed request says nothing new of it. A new stock whose check got
  // no answer is asked once more after the walk, when there is room, and else
  // waits for the next build.
  std::vector<std::string> members;
  // Where the checks' requests go; one after another on the building thread
  // when absent. A sender that runs several at once gets the checks of every
  // stock the build may still need at the same time.
  CheckRequests* requests = nullptr;
};

// A build and what it met on the way.
struct UniverseBuild {
  std::vector<Candidate> candidates;
  // Members kept although their check got no answer, and new stocks left out
  // for that reason.
  std::size_t kept_unanswered = 0;
  std::size_t left_unanswered = 0;
  // The transport failure that ended the listing walk, when one did. The build
  // then rests on the listing cache and the volume history read before it; a
  // pool stock left without any history is judged on its own listing volume,
  // since an outage must not empty the universe.
  std::optional<std::string> listing_outage;
};

// get_candidate_universe, with the listing outage reported.
UniverseBuild build_candidate_universe(int n = 30, std::optional<base::Instant> now = std::nullopt,
                                       const UniverseProgress& progress = {},
                                       const BuildContext& context = {});

// The status line of a build cut short by a listing outage.
std::string listing_outage_text(std::string_view failure);

}  // namespace universe
