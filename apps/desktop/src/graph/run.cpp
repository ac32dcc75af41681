#include "graph/run.hpp"

#include <string>
#include <vector>

#include "kivo/core/log.hpp"
#include "kivo/store/graph/sources.hpp"

namespace kivo::graphjobs {

GraphRunResult run_graph_job(GraphJobContext& ctx) {
  // A run stopped part-way leaves its source "running"; the next run opens by queueing it again, so
  // it is picked up rather than stranded.
  {
    auto db = ctx.store.lock();
    const std::vector<std::string> running{"running"};
    if (auto r = store::graph::requeue_graph_sources(*db, running, false); r && *r > 0)
      log::info("graph sources requeued", {{"sources", *r}});
  }
  return std::unexpected(std::optional<std::string>("extraction is not available in this build yet"));
}

}  // namespace kivo::graphjobs
