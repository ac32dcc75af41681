// The face of a chat with nothing asked yet: the question by name, the composer, and suggested
// questions once the model is there to answer them.
import type { ReactNode } from "react";
import { SUGGESTIONS } from "../../lib/chat";

export function ChatWelcome({
  name,
  composer,
  installed,
  otherActive,
  onSend,
}: {
  name: string;
  composer: ReactNode;
  installed: boolean;
  otherActive: boolean;
  onSend: (question: string) => void;
}) {
  return (
    <div className="chat-welcome">
      <h1 className="type-display">{name ? `What do you want to know, ${name}?` : "What do you want to know?"}</h1>
      {composer}
      {installed && (
        <div className="chat-welcome__suggestions">
          {SUGGESTIONS.map((s) => (
            <button
              key={s}
              type="button"
              className="chat-suggestion type-body"
              disabled={otherActive}
              onClick={() => onSend(s)}
            >
              {s}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
