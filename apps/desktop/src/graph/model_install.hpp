#pragma once
// The embedding model's install: its status (kept by the engine, published on kivo://graph-model),
// the install thread "kivo-graph-model-install" with progress and cancel, the sweep of sources once
// the model is present, and the refresh when the models folder moves.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kivo/stt/model_error.hpp"

#include "graph/engine.hpp"

namespace kivo::graphjobs {

inline constexpr std::string_view kDownloadPaused = "Download paused. It will resume where it stopped.";
inline constexpr std::string_view kDownloadNotStarted = "The download could not be started.";

// A status of the row under the folder: received 0, total and bytes the row's size, no message.
GraphModelStatus graph_model_status_for(const llm::EmbeddingModelSpec& spec, const fs::path& models, std::string phase,
                                        bool llm_installed);
nlohmann::ordered_json graph_model_status_json(const GraphModelStatus& status);
std::string serialize_graph_model_status(const GraphModelStatus& status);

GraphModelStatus graph_model_status_snapshot(const GraphEngine& engine, bool llm_installed);
// Sets llm_installed afresh, stores the status and emits it.
void emit_graph_model_status(GraphHost& host, GraphEngine& engine, GraphModelStatus status);
// The status of one install event.
GraphModelStatus graph_model_progress_status(const GraphEngine& engine, const stt::InstallPhase& phase);

// Starts the install thread unless an install runs; answers the stored status.
GraphModelStatus spawn_graph_model_install(const SharedGraphHost& host, const SharedGraphEngine& engine);
void graph_model_install_thread(SharedGraphHost host, SharedGraphEngine engine);
// Asks a running install to stop ("missing", download paused); answers a fresh snapshot.
GraphModelStatus cancel_graph_model_install(GraphHost& host, GraphEngine& engine);
// Recomputes the status for a new models folder and keeps the folder; emits nothing.
void refresh_graph_model_status(GraphEngine& engine, const fs::path& models);

}  // namespace kivo::graphjobs
