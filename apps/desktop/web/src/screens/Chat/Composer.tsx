// The composer: the question with the source filter, the model choice and Send or Stop; while no
// notes model is installed, its download in their place. The line under it tells what went wrong.
import type { RefObject } from "react";
import { setNoteFocus } from "../../api/client";
import type { LanguageModelChoice, NotesModelStatus } from "../../api/commands";
import { BarRow } from "../../components/charts";
import { Button, IconButton } from "../../components/ui";
import { LONGEST_QUESTION } from "../../lib/chat";
import { formatBytesBinary } from "../../lib/format";
import { notesModelBusy, notesModelLabel, notesModelSentence } from "../../lib/models";
import { ModelPicker, SourcePicker } from "./menus";

type Props = {
  input: RefObject<HTMLTextAreaElement | null>;
  model: NotesModelStatus | null;
  models: LanguageModelChoice[];
  text: string;
  scope: string;
  notice: string | null;
  autoFocus: boolean;
  active: boolean;
  otherActive: boolean;
  offerAgain: boolean;
  onType: (text: string) => void;
  onSend: (text: string) => void;
  onStop: () => void;
  onAnswerAgain: () => void;
  onChooseScope: (scope: string) => void;
  onChooseModel: (id: string) => void;
  onInstall: () => void;
  onCancelInstall: () => void;
};

export function Composer(p: Props) {
  const { model } = p;
  return (
    <div className="chat-composer">
      {model?.installed ? (
        <>
          <textarea
            ref={p.input}
            className="chat-composer__input text-area selectable"
            placeholder="Ask about your meetings, dictations and notes"
            aria-label="Your question"
            maxLength={LONGEST_QUESTION}
            rows={Math.min(6, Math.max(1, p.text.split("\n").length))}
            autoFocus={p.autoFocus}
            value={p.text}
            onChange={(e) => p.onType(e.target.value)}
            onFocus={() => setNoteFocus(true).catch(() => undefined)}
            onBlur={() => setNoteFocus(false).catch(() => undefined)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                if (!p.active && !p.otherActive) p.onSend(p.text);
              }
            }}
          />
          <div className="chat-composer__bar">
            <SourcePicker scope={p.scope} onChoose={p.onChooseScope} />
            <span className="chat-composer__spacer" />
            {p.offerAgain && (
              <Button size="small" variant="ghost" onClick={p.onAnswerAgain}>
                Answer again
              </Button>
            )}
            <ModelPicker model={model} models={p.models} onChoose={p.onChooseModel} />
            {p.active ? (
              <IconButton icon="stop" label="Stop" className="chat-send" onClick={p.onStop} />
            ) : (
              <IconButton
                icon="arrow-up"
                label="Send"
                className="chat-send"
                disabled={p.otherActive || p.text.trim() === ""}
                onClick={() => {
                  // Send turns into Stop: the keyboard goes back to the question box.
                  p.input.current?.focus();
                  p.onSend(p.text);
                }}
              />
            )}
          </div>
        </>
      ) : (
        <div className="chat-composer__install">
          {model && notesModelBusy(model) ? (
            <>
              <BarRow
                value={model.total > 0 ? model.received / model.total : 0}
                count={`${formatBytesBinary(model.received)} of ${formatBytesBinary(model.total)}`}
              />
              <Button size="small" onClick={p.onCancelInstall}>
                Cancel
              </Button>
            </>
          ) : (
            <>
              {/* A download that failed says why, in place of the plain offer. */}
              <span className="type-body" role={model?.phase === "failed" ? "alert" : undefined}>
                {model?.phase === "failed" ? notesModelSentence(model) : `${notesModelLabel(model)} is not installed.`}
              </span>
              <Button size="small" variant="primary" onClick={p.onInstall}>
                {model?.phase === "failed" ? "Try again" : `Download ${formatBytesBinary(model?.total ?? 0)}`}
              </Button>
            </>
          )}
          <ModelPicker model={model} models={p.models} onChoose={p.onChooseModel} />
        </div>
      )}
      {p.notice && (
        <p role="status" className="type-body chat-composer__notice">
          {p.notice}
        </p>
      )}
    </div>
  );
}
