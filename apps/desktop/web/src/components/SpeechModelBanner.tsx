// The state of the speech model on a screen that needs it for dictation: nothing while a model is
// loaded, else the same banner the Dictation screen shows (on its way, or not working yet, with why)
// and the way to the Model settings.
import { useEffect, useState } from "react";
import { logFailure, modelInfo, subscribeWhileMounted } from "../api/client";
import { navigate } from "../frame/useRoute";
import { SETTING_UP, speechModelSentence, type SpeechModelStatus } from "../lib/models";
import { settingsLink, type PageId } from "../lib/route";
import { Banner, Button } from "./ui";

export function SpeechModelBanner({ page }: { page: PageId }) {
  const [model, setModel] = useState<SpeechModelStatus | null>(null);
  useEffect(() => {
    let live = true;
    modelInfo().then(
      (m) => live && setModel(m.status),
      (e) => logFailure(`${page}-model-info`, e),
    );
    const stop = subscribeWhileMounted("kivo://model", (s) => live && s && setModel(s), `${page}-model-events`);
    return () => {
      live = false;
      stop();
    };
  }, [page]);
  if (!model || model.loaded !== false) return null;
  return <SpeechModelNotice model={model} page={page} />;
}

// The banner itself, for a screen that follows the model's status on its own.
export function SpeechModelNotice({ model, page }: { model: SpeechModelStatus; page: PageId }) {
  const coming = SETTING_UP.has(model.phase);
  return (
    <Banner
      tone={coming ? "info" : "warn"}
      title={coming ? "The speech model is on its way" : "Dictation cannot work yet"}
      actions={
        <Button size="small" onClick={() => navigate(settingsLink(page, "model"))}>
          Model settings
        </Button>
      }
    >
      {speechModelSentence(model)}
    </Banner>
  );
}
