// The code dictation family: the code-dictation options, the workspace folder and its rescan. The
// harvest runs in the command's own task holding no lock; the settings lock is held across the
// change of the `vibe` table, the symbol swap and the save, so that the three change together.
#include "kivo/core/log.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/ipc/arg_records.hpp"

#include "command_interface.hpp"
#include "command_support.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

// Both switches must be on: with `enabled` true and `identifiers` false, recognition counts as
// off.
bool recognition_on(const VibeOptions& v) { return v.enabled && v.identifiers; }

// Copies only the folder and the counters, never the names, so the answer stays valid when the
// caller later moves `scan.names` into the pipeline.
ipc::WorkspaceScan scan_answer(std::optional<fs::path> folder, const WorkspaceScan& scan) {
  ipc::WorkspaceScan out;
  out.folder = std::move(folder);
  out.harvest = {scan.files, scan.skipped, scan.symbols, scan.truncated, scan.millis};
  return out;
}

struct VibeOptionsChange {
  VibeOptions options;
};
template <class F>
void describe(F& f, VibeOptionsChange& a) {
  f.record("VibeOptionsChange");
  f("options", a.options);
}

// Compares recognition before and after to decide what happens to the symbols. Switching it off
// empties them, switching it on with a folder chosen scans that folder again, and any other change
// keeps them and only rebuilds the pipeline.
ipc::Answer set_vibe_options(const shell::AppHandle&, AppState& state, const ipc::Call&, const VibeOptionsChange& a) {
  VibeOptions options = a.options;
  for (const auto& a : options.apps)
    if (auto e = too_long(kAppNameBound, a.app)) return fail(*e);
  bool was_on = false;
  std::optional<fs::path> folder;
  // Copies out what the decision needs and lets go of the settings, so that the scan below does
  // not hold up other users of them.
  with_app_settings(state, [&](const Settings& s) {
    was_on = recognition_on(s.vibe);
    folder = s.vibe.workspace;
  });
  // Has to be worked out before `options` is moved into the settings further down.
  const bool now_on = recognition_on(options);
  std::optional<std::vector<text::WorkspaceSymbol>> symbols;  // none: keep the current ones
  if (was_on && !now_on) {
    // An empty list, which is not the same as none: it makes the swap below run and clear the
    // symbols.
    symbols.emplace();
  } else if (!was_on && now_on && folder) {
    WorkspaceScan scan = scan_workspace_names(*folder);
    log::info(
        "workspace symbols re-read after variable recognition was switched on",
        {{"files", scan.files}, {"symbols", scan.symbols}, {"truncated", scan.truncated}, {"millis", scan.millis}},
        kCommandsTarget);
    symbols = std::move(scan.names);
  }
  auto saved = with_app_settings(state, [&](Settings& s) {
    // The folder changes only through set_workspace_folder: the one sent here is read and dropped.
    options.workspace = s.vibe.workspace;
    s.vibe = std::move(options);
    // The settings are updated before this point because both branches work from `s`, and the save
    // comes last. If only the save fails, the new options stay in effect in memory, as the error
    // message says.
    if (symbols)
      replace_workspace_symbols(*state.pipeline, std::move(*symbols), s, state.store);
    else
      rebuild_pipeline_with(state, s);
    return save_settings(s, state.config_path);
  });
  if (!saved) return fail("vibe coding changed but could not be saved", saved.error().message());
  return answer_pipeline(state);
}

// Clears the folder and the symbols together, so that no names of a forgotten folder stay in use.
// The answer has no folder and the counters of a default scan.
ipc::Answer forget_workspace_folder(AppState& state) {
  auto saved = with_app_settings(state, [&](Settings& s) {
    s.vibe.workspace.reset();
    replace_workspace_symbols(*state.pipeline, {}, s, state.store);
    return save_settings(s, state.config_path);
  });
  if (!saved) return fail("the workspace folder was cleared but could not be saved", saved.error().message());
  log::info("workspace symbols cleared", {}, kCommandsTarget);
  return ipc::answer_record(scan_answer(std::nullopt, {}));
}

// The folder chosen, or none to forget it.
struct WorkspaceFolderChoice {
  std::optional<std::string> path;
};
template <class F>
void describe(F& f, WorkspaceFolderChoice& a) {
  f.record("WorkspaceFolderChoice");
  f("path", a.path);
}

ipc::Answer set_workspace_folder(const shell::AppHandle&, AppState& state, const ipc::Call&,
                                 const WorkspaceFolderChoice& a) {
  if (!a.path) return forget_workspace_folder(state);
  // Trimming comes before the checks, so a path of nothing but spaces becomes empty and is
  // refused.
  const fs::path folder{std::string(trim_unicode_space(*a.path))};
  std::error_code ec;
  // The error code overload reports an unreadable path through `ec` instead of throwing, and such
  // a path gets the same message as one that is not a folder.
  if (folder.empty() || !fs::is_directory(folder, ec) || ec)
    return fail("That is not a folder Kivo can open. Check the path and try again.");
  WorkspaceScan scan = scan_workspace_names(folder);
  log::info("workspace symbols harvested",
            {{"files", scan.files},
             {"skipped", scan.skipped},
             {"symbols", scan.symbols},
             {"truncated", scan.truncated},
             {"millis", scan.millis}},
            kCommandsTarget);
  const ipc::WorkspaceScan answer = scan_answer(folder, scan);
  // Reached only after the scan is complete, so the old folder and its symbols stay in use until
  // the new ones are ready.
  auto saved = with_app_settings(state, [&](Settings& s) {
    s.vibe.workspace = folder;
    replace_workspace_symbols(*state.pipeline, std::move(scan.names), s, state.store);
    return save_settings(s, state.config_path);
  });
  if (!saved) return fail("the workspace folder was read but could not be saved", saved.error().message());
  return ipc::answer_record(answer);
}

ipc::Answer rescan_workspace(AppState& state) {
  // The lambda returns a copy of the folder, so the scan does not read the settings after the
  // callback has ended.
  const std::optional<fs::path> folder = with_app_settings(state, [](const Settings& s) { return s.vibe.workspace; });
  if (!folder) return fail("No folder has been chosen yet.");
  WorkspaceScan scan = scan_workspace_names(*folder);
  log::info("workspace symbols re-read",
            {{"files", scan.files}, {"symbols", scan.symbols}, {"truncated", scan.truncated}, {"millis", scan.millis}},
            kCommandsTarget);
  const ipc::WorkspaceScan answer = scan_answer(folder, scan);
  // Nothing is saved here, since a rescan changes the symbols but no setting.
  with_app_settings(state, [&](const Settings& s) {
    replace_workspace_symbols(*state.pipeline, std::move(scan.names), s, state.store);
  });
  return ipc::answer_record(answer);
}

}  // namespace

void bind_workspace_commands(CommandBinder& c) {
  c.on("set_vibe_options", Kind::asynchronous, set_vibe_options).answers<text::TextPipelineInfo>();
  c.on("set_workspace_folder", Kind::asynchronous, set_workspace_folder).answers<ipc::WorkspaceScan>();
  // The lambda drops the two arguments that rescan_workspace does not need.
  c.on("rescan_workspace", Kind::asynchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&) { return rescan_workspace(state); })
      .takes_nothing()
      .answers<ipc::WorkspaceScan>();
}

}  // namespace kivo::desktop
