// The Chat screen: saved chats in a rail, the open chat (from the route) with its answer streaming
// in, and a composer with the source filter, the model choice and Send or Stop.
import { useEffect, useRef } from "react";
import { setNoteFocus } from "../../api/client";
import { ACTIVE_CHAT_PHASES } from "../../lib/chat";
import { ChatHead } from "./ChatHead";
import { ChatRail } from "./ChatRail";
import { ChatThread } from "./ChatThread";
import { ChatWelcome } from "./ChatWelcome";
import { Composer } from "./Composer";
import { useChatActions } from "./useChatActions";
import { useChatList, useDisplayName, useNotesModel, useOpenChat } from "./useChat";
import "./chat.css";

export function ChatScreen({ open }: { open?: number }) {
  const { chats, failed: chatsFailed, readList } = useChatList();
  const { model, setModel, models } = useNotesModel();
  const name = useDisplayName();
  const { state, dispatch, readChat, openRef } = useOpenChat(open, readList, setModel);
  const { chat, status, streamed, text, notice } = state;
  const composer = useRef<HTMLTextAreaElement>(null);
  const actions = useChatActions({ chat, dispatch, readList, readChat, openRef, composer, model, setModel });

  useEffect(() => () => void setNoteFocus(false).catch(() => undefined), []);
  // A question sent from the welcome moves the composer into the thread: the new one takes the
  // keyboard, which the removed one had (once it has it, later composers are left alone).
  const keepComposer = useRef(false);
  useEffect(() => {
    if (keepComposer.current && document.activeElement === composer.current) keepComposer.current = false;
  });
  const send = (question: string) => {
    keepComposer.current = true;
    actions.send(question);
  };

  const messages = chat?.messages ?? [];
  const thisActive = !!chat && status?.chat_id === chat.id && ACTIVE_CHAT_PHASES.has(status.phase);
  const otherActive = !!status && ACTIVE_CHAT_PHASES.has(status.phase) && !thisActive;
  const scope = chat?.scope ?? actions.keptScope;
  const last = messages[messages.length - 1];
  const offerAgain =
    !!chat && !thisActive && !otherActive && !!last && (last.role === "user" || last.status !== "done");
  const welcome = !chat || (messages.length === 0 && !streamed && !thisActive);

  const composerBox = (
    <Composer
      input={composer}
      model={model}
      models={models}
      text={text}
      scope={scope}
      notice={notice}
      autoFocus={!chat || keepComposer.current}
      active={thisActive}
      otherActive={otherActive}
      offerAgain={offerAgain}
      onType={(t) => dispatch({ type: "typed", text: t })}
      onSend={send}
      onStop={actions.stop}
      onAnswerAgain={actions.answerAgain}
      onChooseScope={actions.chooseScope}
      onChooseModel={actions.chooseModel}
      onInstall={actions.install}
      onCancelInstall={actions.cancelInstall}
    />
  );

  return (
    <div className="chat">
      <ChatRail chats={chats} failed={chatsFailed} open={open} readList={readList} />
      <div className="chat-main">
        {welcome ? (
          <ChatWelcome
            name={name}
            composer={composerBox}
            installed={!!model?.installed}
            otherActive={otherActive}
            onSend={send}
          />
        ) : (
          <>
            <ChatHead key={open} title={chat.title ?? null} onRename={actions.rename} />
            <ChatThread messages={messages} streamed={streamed} active={thisActive} status={status} />
            {composerBox}
          </>
        )}
      </div>
    </div>
  );
}
