// The design-kit page (#kit): the theme switch, the frame's layout metrics measured from a rendered
// shell, the font check and the components in their states, on fixed sample data.
import { lazy, Suspense } from "react";
import { ControlsKit, FeedbackKit, FoundationsKit } from "./BasicsKit";
import { ChartsKit } from "./ChartsKit";
import { DialogsKit } from "./DialogsKit";
import { KnowledgeControlsKit } from "./KnowledgeControlsKit";
import { MeetingKit } from "./MeetingKit";
import { ShellMetrics } from "./ShellMetrics";
import { ThemeHeader } from "./ThemeHeader";

// The knowledge sections come with the knowledge script itself.
const KnowledgeKit = lazy(() => import("../../knowledge/Knowledge").then((m) => ({ default: m.KnowledgeKit })));

export function DesignKit() {
  return (
    <div className="kit">
      <ThemeHeader />
      <ShellMetrics />
      <FoundationsKit />
      <ControlsKit />
      <ChartsKit />
      <DialogsKit />
      <KnowledgeControlsKit />
      <MeetingKit />
      <Suspense fallback={null}>
        <KnowledgeKit />
      </Suspense>
      <FeedbackKit />
    </div>
  );
}
