// The open chat's messages, the answer streaming in, and a copy button on each answer.
import { useEffect, useRef, useState } from "react";
import { logFailure } from "../../api/client";
import type { ChatStatus, ChatViewMessage } from "../../api/commands";
import { Button } from "../../components/ui";
import { thinkingSentence } from "../../lib/chat";
import { Answer, ReadLine } from "./Answer";

export function ChatThread({
  messages,
  streamed,
  active,
  status,
}: {
  messages: ChatViewMessage[];
  streamed: string;
  active: boolean;
  status: ChatStatus | null;
}) {
  const [copied, setCopied] = useState<number | null>(null);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const threadEnd = useRef<HTMLDivElement>(null);
  useEffect(
    () => () => {
      if (copyTimer.current) clearTimeout(copyTimer.current);
    },
    [],
  );
  useEffect(() => {
    threadEnd.current?.scrollIntoView({ block: "end" });
  }, [messages.length, streamed, status?.phase]);

  const copy = (m: ChatViewMessage) =>
    navigator.clipboard.writeText(m.text).then(
      () => {
        setCopied(m.id);
        if (copyTimer.current) clearTimeout(copyTimer.current);
        copyTimer.current = setTimeout(() => setCopied(null), 2000);
      },
      (e) => logFailure("copy-answer", e),
    );

  return (
    <div className="chat-thread">
      {messages.map((m) =>
        m.role === "user" ? (
          <div key={m.id} className="chat-msg chat-msg--user type-body selectable">
            {m.text}
          </div>
        ) : (
          <div key={m.id} className="chat-msg chat-msg--assistant">
            {m.status === "failed" ? <p className="type-body chat-msg__failed">{m.text}</p> : <Answer text={m.text} />}
            {m.status === "cancelled" && <span className="type-micro chat-msg__stopped">Stopped</span>}
            <div className="chat-msg__foot">
              <ReadLine items={m.read ?? []} />
              {m.status !== "failed" && m.text && (
                <Button size="small" variant="ghost" onClick={() => copy(m)}>
                  {copied === m.id ? "Copied" : "Copy"}
                </Button>
              )}
            </div>
          </div>
        ),
      )}
      {active && (
        <div className="chat-msg chat-msg--assistant" aria-live="polite">
          {streamed ? (
            <div className="chat-streaming">
              <Answer text={streamed} />
              <span className="chat-caret" aria-hidden="true" />
            </div>
          ) : (
            <p className="type-body chat-thinking">
              <span className="chat-thinking__dot" aria-hidden="true" />
              {status && thinkingSentence(status)}
            </p>
          )}
        </div>
      )}
      <div ref={threadEnd} />
    </div>
  );
}
