// The pieces the Help page is written with: a titled section with its buttons, a paragraph, the
// strong and emphasised words, and a button that opens where a feature is controlled.
import type { ReactNode } from "react";
import { Button } from "../../components/ui";
import { navigate } from "../../frame/useRoute";
import { settingsLink, type PaneId } from "../../lib/route";

export function Section({ title, children, actions }: { title: string; children: ReactNode; actions?: ReactNode }) {
  return (
    <section className="help__section">
      <h2 className="type-label">{title}</h2>
      {children}
      {actions && <div className="help__actions">{actions}</div>}
    </section>
  );
}

export const P = ({ children }: { children: ReactNode }) => <p className="type-body help__text">{children}</p>;
export const S = ({ children }: { children: ReactNode }) => <strong className="help__strong">{children}</strong>;
export const E = ({ children }: { children: ReactNode }) => <em className="help__strong">{children}</em>;

// The settings pane a button opens, coming back to Help when it closes.
export const settings = (pane: PaneId) => () => navigate(settingsLink("help", pane));

export const link = (label: string, onClick: () => void) => (
  <Button size="small" onClick={onClick}>
    {label}
  </Button>
);
