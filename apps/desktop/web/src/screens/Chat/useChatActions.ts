// What the chat screen asks of the backend: a question (into a new chat when none is open), the
// sources a chat reads, the model, a chat's title, stopping or answering again, and the model's
// download.
import { useState, type Dispatch, type RefObject } from "react";
import { chatApi, errorText, logFailure, meetingNotesApi } from "../../api/client";
import type { ChatStatus, NotesModelStatus } from "../../api/commands";
import { navigate } from "../../frame/useRoute";
import { chatErrorSentence } from "../../lib/chat";
import { openLink } from "../../lib/route";
import type { OpenChatAction, OpenChatState } from "./useChat";

export function useChatActions({
  chat,
  dispatch,
  readList,
  readChat,
  openRef,
  composer,
  model,
  setModel,
}: {
  chat: OpenChatState["chat"];
  dispatch: Dispatch<OpenChatAction>;
  readList: () => void;
  readChat: (id: number) => void;
  openRef: RefObject<number | undefined>;
  composer: RefObject<HTMLTextAreaElement | null>;
  model: NotesModelStatus | null;
  setModel: (m: NotesModelStatus) => void;
}) {
  const [keptScope, setKeptScope] = useState("all");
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

  const stop = () => chat && chatApi.cancel(chat.id).then(setStatus, (e) => logFailure("cancel-chat", e));
  const answerAgain = () =>
    chat &&
    chatApi.answer(chat.id).then(setStatus, (e) => {
      logFailure("answer-chat", e);
      setNotice(chatErrorSentence(e));
    });
  // The download's status comes from its events only: the command's reply ("checking") can reach
  // the page after the event of what followed it (a refused download's "failed") and would put it
  // back.
  const install = () => {
    setNotice(null);
    meetingNotesApi.installModel().catch((e) => {
      logFailure("notes-install", e);
      setNotice(errorText(e, "The download did not start."));
    });
  };
  const cancelInstall = () => meetingNotesApi.cancelModelInstall().catch((e) => logFailure("notes-cancel-install", e));

  return { keptScope, send, chooseScope, chooseModel, rename, stop, answerAgain, install, cancelInstall };
}
