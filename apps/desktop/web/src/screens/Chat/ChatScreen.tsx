// The Chat screen: saved chats in a rail, the open chat (from the route) with its answer streaming
// in, and a composer with the source filter, the model choice and Send or Stop.
import { useEffect, useRef, useState } from "react";
import { chatApi, errorText, logFailure, meetingNotesApi, setNoteFocus } from "../../api/client";
import type { ChatStatus } from "../../api/commands";
import { navigate } from "../../frame/useRoute";
import { ACTIVE_CHAT_PHASES, chatErrorSentence, SUGGESTIONS } from "../../lib/chat";
import { openLink } from "../../lib/route";
import { ChatHead } from "./ChatHead";
import { ChatRail } from "./ChatRail";
import { ChatThread } from "./ChatThread";
import { Composer } from "./Composer";
import { useChatList, useDisplayName, useNotesModel, useOpenChat } from "./useChat";
import "./chat.css";

export function ChatScreen({ open }: { open?: number }) {
  const { chats, failed: chatsFailed, readList } = useChatList();
  const { model, setModel, models } = useNotesModel();
  const name = useDisplayName();
  const { state, dispatch, readChat, openRef } = useOpenChat(open, readList, setModel);
  const { chat, status, streamed, text, notice } = state;
  const [keptScope, setKeptScope] = useState("all");
  const composer = useRef<HTMLTextAreaElement>(null);

  useEffect(() => () => void setNoteFocus(false).catch(() => undefined), []);

  const messages = chat?.messages ?? [];
  const thisActive = !!chat && status?.chat_id === chat.id && ACTIVE_CHAT_PHASES.has(status.phase);
  const otherActive = !!status && ACTIVE_CHAT_PHASES.has(status.phase) && !thisActive;
  const scope = chat?.scope ?? keptScope;
  const installed = !!model?.installed;
  const setStatus = (s: ChatStatus) => dispatch({ type: "statusSeen", status: s });
  const setNotice = (n: string | null) => dispatch({ type: "noticed", notice: n });

  const sendTo = (id: number, question: string) => {
    dispatch({ type: "asked", id, question, at: Date.now() });
    chatApi.send(id, question).then(
      (s) => {
        setStatus(s);
        readList();
      },
      (e) => {
        logFailure("send-chat-message", e);
        dispatch({ type: "askFailed", question, notice: chatErrorSentence(e) });
        readChat(id);
      },
    );
  };

  const send = (raw: string) => {
    const question = raw.trim();
    if (!question) return;
    if (chat) return sendTo(chat.id, question);
    chatApi.create([]).then(
      async (c) => {
        let created = c;
        if (keptScope !== "all") {
          await chatApi.setScope(c.id, keptScope).catch(() => undefined);
          created = { ...c, scope: keptScope };
        }
        openRef.current = created.id;
        dispatch({ type: "chatLoaded", chat: created });
        navigate(openLink("chat", created.id));
        readList();
        sendTo(created.id, question);
      },
      (e) => {
        logFailure("create-chat", e);
        setNotice("The chat could not be created.");
      },
    );
  };

  const chooseScope = (s: string) => {
    composer.current?.focus();
    if (!chat) return setKeptScope(s);
    dispatch({ type: "scopeChosen", scope: s });
    chatApi.setScope(chat.id, s).then(readList, (e) => logFailure("set-chat-scope", e));
  };

  const chooseModel = (id: string) => {
    if (id === model?.model_id) return;
    meetingNotesApi.setModel(id).then(
      (m) => {
        setModel(m);
        setNotice(null);
      },
      (e) =>
        setNotice(
          e === "busy" ? "Wait for the current answer or download, then switch." : "The model could not be switched.",
        ),
    );
  };

  const rename = (t: string) => {
    if (!chat) return;
    chatApi.rename(chat.id, t).then(
      () => {
        dispatch({ type: "renamed", title: t });
        readList();
      },
      (e) => logFailure("rename-chat", e),
    );
  };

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
      autoFocus={!chat}
      active={thisActive}
      otherActive={otherActive}
      offerAgain={offerAgain}
      onType={(t) => dispatch({ type: "typed", text: t })}
      onSend={send}
      onStop={() => chat && chatApi.cancel(chat.id).then(setStatus, (e) => logFailure("cancel-chat", e))}
      onAnswerAgain={() =>
        chat &&
        chatApi.answer(chat.id).then(setStatus, (e) => {
          logFailure("answer-chat", e);
          setNotice(chatErrorSentence(e));
        })
      }
      onChooseScope={chooseScope}
      onChooseModel={chooseModel}
      // The download's status comes from its events only: the command's reply ("checking") can
      // reach the page after the event of what followed it (a refused download's "failed") and
      // would put it back.
      onInstall={() => {
        setNotice(null);
        meetingNotesApi.installModel().catch((e) => {
          logFailure("notes-install", e);
          setNotice(errorText(e, "The download did not start."));
        });
      }}
      onCancelInstall={() => meetingNotesApi.cancelModelInstall().catch((e) => logFailure("notes-cancel-install", e))}
    />
  );

  return (
    <div className="chat">
      <ChatRail chats={chats} failed={chatsFailed} open={open} readList={readList} />
      <div className="chat-main">
        {welcome ? (
          <div className="chat-welcome">
            <h1 className="type-display">
              {name ? `What do you want to know, ${name}?` : "What do you want to know?"}
            </h1>
            {composerBox}
            {installed && (
              <div className="chat-welcome__suggestions">
                {SUGGESTIONS.map((s) => (
                  <button
                    key={s}
                    type="button"
                    className="chat-suggestion type-body"
                    disabled={otherActive}
                    onClick={() => send(s)}
                  >
                    {s}
                  </button>
                ))}
              </div>
            )}
          </div>
        ) : (
          <>
            <ChatHead key={open} title={chat.title ?? null} onRename={rename} />
            <ChatThread messages={messages} streamed={streamed} active={thisActive} status={status} />
            {composerBox}
          </>
        )}
      </div>
    </div>
  );
}
