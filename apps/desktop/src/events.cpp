// Every event the program sends the front end, with the type of its payload: the front end's event
// map is written from this list as its command map is from the binders, and the tests hold every
// event sent to it (tests/support.hpp).
#include "dictation/events.hpp"

#include "kivo/meeting/recorder.hpp"
#include "kivo/stt/manager.hpp"

#include "chat/chat.hpp"
#include "command_interface.hpp"
#include "desktop.hpp"
#include "graph/engine.hpp"
#include "notes/hub.hpp"

namespace kivo::desktop {

void declare_events(ipc::Registry& registry) {
  registry.declare_event(dictation::kStateEvent)
      .declare_event(dictation::kLevelEvent)
      .declare_event(dictation::kProblemEvent)
      .declare_event(dictation::kPartialEvent)
      .declare_event(dictation::kCodeModeEvent)
      .declare_event(dictation::kHistoryEvent)
      .declare_event(dictation::kHistoryErrorEvent)
      .declare_event(dictation::kMicMonitorEvent)
      .declare_event(dictation::kMicMonitorStoppedEvent)
      .declare_event(stt::kModelEvent)
      .declare_event(meeting::kMeetingEvent)
      .declare_event(meeting::kMeetingLevelEvent)
      .declare_event(meeting::kMeetingTranscriptEvent)
      .declare_event(meeting::kMeetingProblemEvent)
      .declare_event(meeting::kMeetingGapEvent)
      .declare_event(notes::kMeetingNotesEvent)
      .declare_event(notes::kNotesModelEvent)
      .declare_event(chat::kChatEvent)
      .declare_event(graphjobs::kGraphEvent)
      .declare_event(graphjobs::kGraphModelEvent)
      .declare_event(kNotificationEvent);
}

}  // namespace kivo::desktop
