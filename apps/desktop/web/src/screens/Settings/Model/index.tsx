// The Model pane: the speech model (choice, language, install, where models are stored) and the
// language model of outlines, readable transcripts and chat, with the facts of the chosen model.
import { useState } from "react";
import type { Notice } from "../common";
import type { PaneProps } from "../SettingsDialog";
import { LanguageModelSection } from "./LanguageModelSection";
import { AboutModelGroup, CorrectionGroup } from "./ModelFacts";
import { ModelsFolderDialog, useModelsFolder } from "./ModelsFolder";
import { SpeechSection } from "./SpeechSection";
import { useLanguageModel } from "./useLanguageModel";
import { useSpeechModelInfo } from "./useSpeechModelInfo";

export { languageName } from "./texts";

export function ModelPane({ onFixed }: PaneProps) {
  const [notice, setNotice] = useState<Notice>(null);
  const speech = useSpeechModelInfo(setNotice, onFixed);
  const language = useLanguageModel(setNotice);
  const folder = useModelsFolder(speech, setNotice, onFixed);
  return (
    <div className="pane">
      <SpeechSection speech={speech} notice={notice} onChangeFolder={folder.start} />
      <LanguageModelSection language={language} />
      <CorrectionGroup />
      <AboutModelGroup info={speech.info} selected={speech.selected} />
      <ModelsFolderDialog state={folder} speech={speech} />
    </div>
  );
}
