/*
 * Collects the edges of two signals in memory that stays bounded by the first signal's rises. The
 * constructor subscribes to both; changes arrive singly through a listener or grouped through
 * take(), and both ways end in edge(), which appends to that signal's trace and counts rises of
 * the first. When enough have gathered, dropOld() trims both traces at one common time.
 */
#include "sim/waves/recent_edges.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace vandrel::sim {

RecentEdges::RecentEdges(std::string firstName, Signal& first, std::string secondName,
                         Signal& second, SimTime now, unsigned periods)
    : signals_{&first, &second}, periods_(periods) {
  if (periods == 0) throw std::invalid_argument("recent edges: keep at least one period");
  traces_[0] = {std::move(firstName), now, first.level(), {}};
  traces_[1] = {std::move(secondName), now, second.level(), {}};
  for (bool which : {false, true}) {
    auto listener = [this, which](SimTime t, bool level) { edge(which, t, level); };
    // One signal twice hears each change twice, one by one.
    listeners_[which] = &first == &second ? signals_[which]->record(std::move(listener))
                                          : signals_[which]->record(std::move(listener), *this);
  }
}

RecentEdges::~RecentEdges() {
  for (bool which : {false, true}) signals_[which]->unsubscribe(listeners_[which]);
}

void RecentEdges::edge(bool second, SimTime t, bool level) {
  traces_[second].edges.push_back({t, level});
  if (second || !level) return;
  // With periods_ = 2, the fourth rise triggers the drop: the third becomes the cut, two rises
  // stay, and two more must come before the next drop.
  if (++rises_ == 2 * periods_) dropOld();
}

void RecentEdges::take(const Signal::Batch& batch) {
  std::array<int, Signal::Batch::kMaxLines> which{};
  for (unsigned i = 0; i < batch.lineCount; ++i) {
    which[i] = -1;
    for (bool second : {false, true})
      if (batch.lines[i] == signals_[second]) which[i] = second;
  }
  for (std::size_t k = 0; k < batch.count; ++k) {
    const Signal::Change& c = batch.changes[k];
    if (which[c.line] >= 0) edge(which[c.line] == 1, c.when, c.level);
  }
}

void RecentEdges::dropOld() {
  // The `periods_`-th rise from the end of the first trace.
  const auto& edges = traces_[0].edges;
  unsigned seen = 0;
  auto it = edges.end();
  // Needs no bounds check, since edge() calls this only with 2 * periods_ rises held.
  while (seen < periods_) {
    --it;
    if (it->level) ++seen;
  }
  const SimTime cut = it->time;
  for (Trace& trace : traces_) {
    auto keep = std::find_if(trace.edges.begin(), trace.edges.end(),
                             [cut](const Edge& e) { return e.time >= cut; });
    // Nothing precedes the cut, or the trace is empty: std::prev would have no edge to read.
    if (keep == trace.edges.begin()) continue;
    trace.initial = std::prev(keep)->level;
    trace.start = cut;
    trace.edges.erase(trace.edges.begin(), keep);
  }
  rises_ = periods_;
}

}  // namespace vandrel::sim
