// The notice line under a knowledge form or card list: a status paragraph, hidden while empty, in the
// danger colour for a failure.
export type KnowledgeNotice = { tone: "info" | "danger"; text: string } | null;

export function NoticeLine({ notice }: { notice: KnowledgeNotice }) {
  return (
    <p
      role="status"
      className={`k-notice type-label${notice?.tone === "danger" ? " k-notice--danger" : ""}`}
      hidden={!notice?.text}
    >
      {notice?.text ?? ""}
    </p>
  );
}
