// The Help page: what each feature does, in plain words, with links to where it is controlled.
import { useEffect, useState } from "react";
import { invokeCommand, logFailure } from "../../api/client";
import { Chip, PageHeader } from "../../components/ui";
import { keyLabel } from "../../lib/format";
import { KnowledgeHelp } from "./KnowledgeHelp";
import {
  BetaHelp,
  ChatHelp,
  DictatingHelp,
  InsightsHelp,
  MeetingHelp,
  PrivacyHelp,
  TroubleHelp,
  WordsHelp,
} from "./topics";

export function Help({ settingsOpen }: { settingsOpen: boolean }) {
  const [binding, setBinding] = useState("right-ctrl");
  useEffect(() => {
    if (settingsOpen) return;
    let live = true;
    invokeCommand("get_binding").then(
      (b) => live && b?.current && setBinding(b.current),
      (e) => logFailure("get-binding", e),
    );
    return () => {
      live = false;
    };
  }, [settingsOpen]);
  const key = (
    <Chip kind="key" size="compact">
      {keyLabel(binding)}
    </Chip>
  );

  return (
    <>
      {/* The heading stands in the page's column, aligned with what it heads. */}
      <div className="help">
        <PageHeader title="Help" />
        <div className="help__intro">
          <h2 className="type-subhead">Kivo types what you say, on this machine</h2>
          <p className="type-body help__text">
            Hold a key, talk, let go. The words appear in whatever you were already typing into — an email, a terminal,
            a chat box. The speech model runs locally and nothing you say is sent anywhere.
          </p>
        </div>

        <DictatingHelp keyChip={key} />
        <WordsHelp />
        <PrivacyHelp />
        <MeetingHelp />
        <ChatHelp />
        <InsightsHelp />
        <KnowledgeHelp />
        <BetaHelp />
        <TroubleHelp />
      </div>
    </>
  );
}
