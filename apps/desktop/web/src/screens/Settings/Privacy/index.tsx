// The Data and Privacy pane: what is kept on this computer, how long, and deleting it.
import { useState } from "react";
import type { PaneProps } from "../SettingsDialog";
import { NoticeLine, type Notice } from "../common";
import { ChatsSection } from "./ChatsSection";
import { DictationsSection } from "./DictationsSection";
import { FilesSection } from "./FilesSection";
import { GraphSection } from "./GraphSection";
import { MeetingsSection } from "./MeetingsSection";
import { useHistoryTotals, usePrivacySettings } from "./usePrivacyData";

export { meetingKeepHint } from "./texts";

export function PrivacyPane({ onFixed }: PaneProps) {
  const { settings, setSettings, readSettings } = usePrivacySettings();
  const { totals, readTotals } = useHistoryTotals();
  // The dictations' and the chats' outcomes share the line under the first group.
  const [notice, setNotice] = useState<Notice>(null);
  return (
    <div className="pane">
      <p className="type-body pane-lead">Everything here stays on this computer. There is no server to send it to.</p>
      <DictationsSection
        settings={settings}
        setSettings={setSettings}
        totals={totals}
        readTotals={readTotals}
        setNotice={setNotice}
        onFixed={onFixed}
      />
      <NoticeLine notice={notice} />
      <MeetingsSection settings={settings} setSettings={setSettings} readSettings={readSettings} />
      <ChatsSection setNotice={setNotice} />
      <GraphSection />
      <FilesSection totals={totals} />
    </div>
  );
}
