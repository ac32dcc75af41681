// Telling the user why a dictation failed: kivo://problem and the overlay's problem notice.
#include <nlohmann/json.hpp>

#include "kivo/core/log.hpp"

#include "dictation/context.hpp"

namespace kivo::dictation {

std::string_view app_class_name(std::uint8_t c) {
  switch (c) {
    case 0:
      return "editor";
    case 1:
      return "ai-chat";
    case 2:
      return "terminal";
    case 3:
      return "prose";
    default:
      return "unknown";
  }
}

void DictationTurn::reset() {
  if (stop) stop->cancel();
  target_app.reset();
  stream.reset();
  started_at.reset();
  duration.reset();
  stop.reset();
  audio_hold.reset();
  app_class = 4;
}

void report_dictation_problem(const shell::AppHandle& app, const std::optional<chan::Sender<HudMessage>>& hud,
                              std::string_view kind, std::string_view message) {
  nlohmann::ordered_json payload;
  payload["kind"] = kind;
  payload["message"] = message;
  if (auto r = app.emit("kivo://problem", payload); !r) {
    log::warn("could not tell the user why the dictation failed", {{"error", r.error().text}});
  }
  if (hud) (void)hud->try_send(kHudProblem);
}

}  // namespace kivo::dictation
