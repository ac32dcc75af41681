/*
 * Runs the embedding model's install on a thread of its own and keeps the engine's stored status
 * in step with it. Spawning claims the install slot, publishes "checking" and starts the thread;
 * the thread turns each install phase into a status, which is stored first and then emitted, and
 * at the end frees the slot. The cancel flag in that slot is how a cancel reaches the running
 * thread, and a filled slot is what keeps a second install from starting. The slot must therefore
 * be filled before the thread starts, and emptied on each path that ends an install.
 */
#include "graph/model_install.hpp"

#include "kivo/core/log.hpp"
#include "kivo/llm/engine.hpp"

#include "graph/sources.hpp"

namespace kivo::graphjobs {

GraphModelStatus graph_model_status_for(const llm::EmbeddingModelSpec& spec, const fs::path& models, std::string phase,
                                        bool llm_installed) {
  GraphModelStatus s;
  // Compared before the next line moves the phase away; after the move its text could no longer be
  // relied on.
  s.installed = phase == "installed";
  s.phase = std::move(phase);
  s.total = spec.size_bytes;
  s.model_id = spec.id;
  s.label = spec.display_name;
  s.bytes = spec.size_bytes;
  s.path = llm::language_model_file_path(models, spec).string();
  s.llm_installed = llm_installed;
  return s;
}

nlohmann::ordered_json graph_model_status_json(const GraphModelStatus& s) {
  return nlohmann::ordered_json::parse(serialize_graph_model_status(s));
}

std::string serialize_graph_model_status(const GraphModelStatus& status) {
  JsonWriter w;
  write_fields(w, status);
  return std::move(w).finish().value_or("null");  // no path value in the status, the one the writer refuses
}

GraphModelStatus graph_model_status_snapshot(const GraphEngine& engine, bool llm_installed) {
  // Works on a copy, so the fresh llm_installed goes to the caller only and the stored status
  // keeps its old value.
  auto s = engine.embedding_model_status.copy();
  s.llm_installed = llm_installed;
  return s;
}

void emit_graph_model_status(GraphHost& host, GraphEngine& engine, GraphModelStatus status) {
  // Overwrites whatever the caller put there, which is why the install thread can build its
  // statuses with false.
  status.llm_installed = host.language_model_installed();
  // Stored before it is emitted, so a listener that asks for a snapshot on the event doesn't get
  // an older status. A failed emit is only logged and the stored status stands.
  engine.embedding_model_status.with([&](auto& s) { s = status; });
  if (auto e = host.emit(kGraphModelEvent.name, event_payload(kGraphModelEvent, status)))
    log::warn("could not emit the graph model status", {{"error", *e}});
}

GraphModelStatus graph_model_progress_status(const GraphEngine& engine, const stt::InstallPhase& phase) {
  using K = stt::InstallPhaseKind;
  const auto models = model_slot_path(engine);
  switch (phase.kind) {
    case K::checking:
      return graph_model_status_for(engine.embedding_spec, models, "checking", false);
    case K::downloading: {
      auto s = graph_model_status_for(engine.embedding_spec, models, "downloading", false);
      s.received = phase.received;
      // The installer's own total replaces the row's size here, so received and total come from
      // the same report.
      s.total = phase.total;
      return s;
    }
    // Unpacking has no phase text of its own and shows as "verifying".
    case K::verifying:
    case K::unpacking:
      return graph_model_status_for(engine.embedding_spec, models, "verifying", false);
    case K::installed:
      return graph_model_status_for(engine.embedding_spec, models, "installed", false);
    case K::failed: {
      auto s = graph_model_status_for(engine.embedding_spec, models, "failed", false);
      s.message = phase.message;
      return s;
    }
  }
  // Reached only by a value outside the listed kinds.
  return graph_model_status_for(engine.embedding_spec, models, "checking", false);
}

GraphModelStatus spawn_graph_model_install(const SharedGraphHost& host, const SharedGraphEngine& engine) {
  // The test and the claim happen inside one call on the slot, so of two callers at once only one
  // sees it empty and goes on to start a thread.
  const bool installing = engine->install_slot.with([](std::optional<CancelFlag>& slot) {
    if (slot) return true;
    slot = CancelFlag{};
    return false;
  });
  if (installing) return graph_model_status_snapshot(*engine, host->language_model_installed());
  auto checking = graph_model_status_for(engine->embedding_spec, model_slot_path(*engine), "checking", false);
  checking.llm_installed = host->language_model_installed();
  // Published before the thread exists; sent later, "checking" could overwrite progress the thread
  // had already reported.
  emit_graph_model_status(*host, *engine, checking);
  auto started =
      engine->spawner("kivo-graph-model-install", [host, engine] { graph_model_install_thread(host, engine); });
  if (!started) {
    log::error("cannot spawn the graph model install thread", {{"error", started.error().message()}});
    // Without this reset the slot would stay claimed with no thread to free it, and each later
    // request would be answered as if an install were running.
    engine->install_slot.with([](auto& s) { s.reset(); });
    engine->embedding_model_status.with([&](auto& s) {
      const bool llm = s.llm_installed;
      s = graph_model_status_for(engine->embedding_spec, model_slot_path(*engine), "failed", llm);
      s.message = std::string(kDownloadNotStarted);
    });
    return engine->embedding_model_status.copy();
  }
  // The answer is the status this install started from: its thread may already have moved on.
  return checking;
}

void graph_model_install_thread(SharedGraphHost host, SharedGraphEngine engine) {
  // With an empty slot the install is skipped and only the presence test at the end runs.
  auto flag = engine->install_slot.copy();
  if (flag) {
    const auto models = model_slot_path(*engine);
    auto r = engine->model_kind->install(models, engine->embedding_spec, *flag, [&](const stt::InstallPhase& p) {
      // After a cancel the paused status stands: a report still on its way (the downloader's own
      // "failed" for the cancel among them) would overwrite it.
      if (flag->is_cancelled()) return;
      emit_graph_model_status(*host, *engine, graph_model_progress_status(*engine, p));
    });
    // A finished install is reported as "installed" even if a cancel came in late, so it replaces
    // the paused status.
    if (r) {
      log::info("embedding model installed", {{"dir", r->string()}, {"model", engine->embedding_spec.id}});
      emit_graph_model_status(
          *host, *engine, graph_model_status_for(engine->embedding_spec, model_slot_path(*engine), "installed", false));
    } else if (r.error().kind() != stt::ModelErrorKind::cancelled && !flag->is_cancelled()) {
      // (A transfer that breaks off after a cancel is the cancel, not a failure.)
      log::error("the embedding model could not be installed", {{"error", r.error().message()}});
      auto failed = graph_model_status_for(engine->embedding_spec, model_slot_path(*engine), "failed", false);
      failed.message = r.error().message();
      emit_graph_model_status(*host, *engine, std::move(failed));
    }
  }
  // Freed before the sweep, so the slot covers the install alone. The sweep then depends on the
  // model being present, not on this run's result: after a failed install, a valid model already
  // in the folder still starts it.
  engine->install_slot.with([](auto& s) { s.reset(); });
  if (engine->model_kind->is_present(model_slot_path(*engine), engine->embedding_spec))
    sweep_graph_sources(host, engine);
}

GraphModelStatus cancel_graph_model_install(GraphHost& host, GraphEngine& engine) {
  // The slot isn't emptied here; the thread does that once the installer returns, and until then a
  // new request gets a snapshot and starts nothing. With no install running, nothing is stored or
  // emitted.
  if (auto flag = engine.install_slot.copy()) {
    flag->cancel();
    auto paused = graph_model_status_for(engine.embedding_spec, model_slot_path(engine), "missing", false);
    paused.message = std::string(kDownloadPaused);
    emit_graph_model_status(host, engine, std::move(paused));
  }
  return graph_model_status_snapshot(engine, host.language_model_installed());
}

void refresh_graph_model_status(GraphEngine& engine, const fs::path& models) {
  // The files are tested before the status is taken, so the disk access doesn't happen while the
  // status is held.
  const bool present = engine.model_kind->is_present(models, engine.embedding_spec);
  engine.embedding_model_status.with([&](auto& s) {
    const bool llm = s.llm_installed;
    s = graph_model_status_for(engine.embedding_spec, models, present ? "installed" : "missing", llm);
  });
  engine.models_dir.with([&](auto& d) { d = models; });
}

}  // namespace kivo::graphjobs
