// The open chat's title, renamed in place: Enter or leaving the field keeps it, Escape drops it.
import { useState } from "react";
import { chatTitle } from "../../lib/chat";

export function ChatHead({ title, onRename }: { title: string | null; onRename: (title: string) => void }) {
  const [renaming, setRenaming] = useState(false);
  const [renameText, setRenameText] = useState("");
  const finish = () => {
    setRenaming(false);
    const t = renameText.trim();
    if (t && t !== title) onRename(t);
  };
  return (
    <header className="chat-head">
      {renaming ? (
        <input
          className="text-input chat-head__rename"
          aria-label="Chat title"
          autoFocus
          value={renameText}
          onChange={(e) => setRenameText(e.target.value)}
          onBlur={finish}
          onKeyDown={(e) => {
            if (e.key === "Enter") finish();
            else if (e.key === "Escape") setRenaming(false);
          }}
        />
      ) : (
        <button
          type="button"
          className="chat-head__title type-subhead"
          title="Rename"
          onClick={() => {
            setRenameText(title ?? "");
            setRenaming(true);
          }}
        >
          {chatTitle(title)}
        </button>
      )}
    </header>
  );
}
