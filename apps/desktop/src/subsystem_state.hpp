#pragma once
// The members of AppState that belong to subsystems built elsewhere (meetings, language models,
// chat, the graph, call detection, speech models, the text pipeline, the keyboard hook). Each carries
// what the shell, start-up and the orderly quit use of it; its owning subsystem grows it. Their
// operations are declared in subsystems.hpp.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kivo/core/cancel.hpp"
#include "kivo/core/guarded.hpp"
#include "kivo/meeting/recorder.hpp"
#include "kivo/platform/hook.hpp"
#include "kivo/stt/manager.hpp"
#include "kivo/text/text_pipeline.hpp"

#include "calendar/detector.hpp"
#include "chat/chat.hpp"
#include "graph/engine.hpp"
#include "notes/hub.hpp"

namespace kivo::desktop {

using kivo::Guarded;

// ---- Meeting recording: the meeting library's recorder (the live meeting and the detected call,
// each under its own lock) and the snapshot it publishes.
using MeetingRecorder = meeting::MeetingRecorder;
using MeetingState = meeting::MeetingState;
using MeetingPhase = meeting::MeetingPhase;

// ---- Calendar and call detection: DetectorState (calendar/detector.hpp).

// ---- Language-model hub: the model file, the model lock, the notes and readable-transcript jobs.
using LanguageModelHub = notes::LanguageModelHub;
using JobKind = notes::JobKind;
using RunningJob = notes::RunningJob;
using QueuedJob = notes::QueuedJob;

// ---- Chat: the latest status, the loaded chat model and the running turn.
using ChatState = chat::ChatState;

// ---- Graph engine: the job queue and running job, debounce and dictation batch, the job status
// and the graph models (graph/engine.hpp).
using GraphEngine = graphjobs::GraphEngine;

// ---- Speech models: the selected model, its folder, status, install slot and loaded recognizer.
using SpeechModelManager = stt::SpeechModelManager;

// ---- Text pipeline: the stage lists and the application class they are built for.
using TextPipeline = text::TextPipelineState;

// ---- Keyboard hook: the installed hook and the edges it reports (the platform layer's).
using HotkeySource = platform::HotkeySource;
using HotkeyEvents = platform::HotkeyEvents;

}  // namespace kivo::desktop
