// The scrolling panel a page's content sits in.
import { type HTMLAttributes } from "react";
import { joinClasses } from "../../../lib/format";

export function ContentPanel({ className, children, ...rest }: HTMLAttributes<HTMLElement>) {
  return (
    <main className={joinClasses("content-panel", className)} {...rest}>
      {children}
    </main>
  );
}
