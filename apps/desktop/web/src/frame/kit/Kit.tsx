// One captioned section of the design-kit page, its samples in a row.
import type { ReactNode } from "react";

export function Kit({ caption, children }: { caption: string; children: ReactNode }) {
  return (
    <section className="kit__section">
      <h2 className="type-micro">{caption}</h2>
      <div className="kit__row">{children}</div>
    </section>
  );
}
