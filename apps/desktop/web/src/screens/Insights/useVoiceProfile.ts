// The voice profile and the suggestions waiting for an answer, read on show; an accepted suggestion
// reads both again, a declined one leaves the list.
import { useCallback, useEffect, useState } from "react";
import { invokeCommand, logFailure } from "../../api/client";
import type { VoiceProfile, VoiceSuggestion } from "../../api/commands";

export function useVoiceProfile() {
  const [profile, setProfile] = useState<VoiceProfile | null>(null);
  const [profileFailed, setProfileFailed] = useState(false);
  const [suggestions, setSuggestions] = useState<VoiceSuggestion[]>([]);
  const [suggestionsFailed, setSuggestionsFailed] = useState(false);
  const [deciding, setDeciding] = useState<number | null>(null);
  const readProfile = useCallback(
    () =>
      invokeCommand("voice_profile").then(
        (p) => {
          setProfile(p);
          setProfileFailed(false);
        },
        (e) => {
          logFailure("voice-profile", e);
          setProfileFailed(true);
        },
      ),
    [],
  );
  const readSuggestions = useCallback(
    () =>
      invokeCommand("voice_suggestions").then(
        (s) => {
          setSuggestionsFailed(false);
          setSuggestions(s);
        },
        (e) => {
          logFailure("voice-suggestions", e);
          setSuggestionsFailed(true);
          setSuggestions([]);
        },
      ),
    [],
  );
  useEffect(() => {
    readProfile();
    readSuggestions();
  }, [readProfile, readSuggestions]);
  const accept = (id: number) => {
    setDeciding(id);
    invokeCommand("accept_suggestion", { id })
      .then(
        () => {
          readProfile();
          readSuggestions();
        },
        (e) => logFailure("accept-suggestion", e),
      )
      .finally(() => setDeciding(null));
  };
  const dismiss = (id: number) => {
    setDeciding(id);
    invokeCommand("dismiss_suggestion", { id })
      .then(
        () => setSuggestions((list) => list.filter((s) => s.id !== id)),
        (e) => logFailure("dismiss-suggestion", e),
      )
      .finally(() => setDeciding(null));
  };
  return { profile, profileFailed, suggestions, suggestionsFailed, readSuggestions, deciding, accept, dismiss };
}

export type VoiceProfileState = ReturnType<typeof useVoiceProfile>;
