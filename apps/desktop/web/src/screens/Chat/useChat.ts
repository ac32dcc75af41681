// The Chat screen's data: the saved chats, the notes model that answers, and the open chat with the
// answer streaming into it, its status, the composer's text and the line under the composer.
import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { chatApi, invokeCommand, logFailure, meetingNotesApi, subscribeWhileMounted } from "../../api/client";
import type {
  ChatListItem,
  ChatStatus,
  ChatView,
  ChatViewMessage,
  LanguageModelChoice,
  NotesModelStatus,
} from "../../api/commands";
import { navigate } from "../../frame/useRoute";
import { pageLink } from "../../lib/route";

export type OpenChatState = {
  chat: ChatView | null;
  status: ChatStatus | null;
  streamed: string;
  text: string;
  notice: string | null;
};
export type OpenChatAction =
  | { type: "routeChanged"; open: number | undefined }
  | { type: "chatLoaded"; chat: ChatView }
  | { type: "statusSeen"; status: ChatStatus }
  | { type: "answerQueued" }
  | { type: "answerDelta"; delta: string }
  | { type: "answerEnded"; chat: ChatView }
  | { type: "asked"; id: number; question: string; at: number }
  | { type: "askFailed"; question: string; notice: string }
  | { type: "noticed"; notice: string | null }
  | { type: "typed"; text: string }
  | { type: "scopeChosen"; scope: string }
  | { type: "renamed"; title: string };

export const openChatStart: OpenChatState = { chat: null, status: null, streamed: "", text: "", notice: null };

export function openChatReducer(state: OpenChatState, action: OpenChatAction): OpenChatState {
  switch (action.type) {
    case "routeChanged":
      return { ...state, streamed: "", notice: null, chat: action.open === undefined ? null : state.chat };
    case "chatLoaded":
      return { ...state, chat: action.chat };
    case "statusSeen":
      return { ...state, status: action.status };
    case "answerQueued":
      return { ...state, streamed: "" };
    case "answerDelta":
      return { ...state, streamed: state.streamed + action.delta };
    case "answerEnded":
      return { ...state, chat: action.chat, streamed: "" };
    case "asked": {
      const c = state.chat;
      // The question shows at once, under a stand-in id until the stored chat is read again.
      const shown: ChatViewMessage = {
        id: -action.at,
        role: "user",
        text: action.question,
        status: "done",
        model_version: "",
        read: [],
        created_at: "",
      };
      return {
        ...state,
        notice: null,
        text: "",
        chat: c && c.id === action.id ? { ...c, messages: [...c.messages, shown] } : c,
      };
    }
    case "askFailed":
      return { ...state, notice: action.notice, text: action.question };
    case "noticed":
      return { ...state, notice: action.notice };
    case "typed":
      return { ...state, text: action.text };
    case "scopeChosen":
      return { ...state, chat: state.chat ? { ...state.chat, scope: action.scope } : state.chat };
    case "renamed":
      return { ...state, chat: state.chat ? { ...state.chat, title: action.title } : state.chat };
  }
}

export function useChatList() {
  const [chats, setChats] = useState<ChatListItem[] | null>(null);
  const [failed, setFailed] = useState(false);
  const readList = useCallback(() => {
    chatApi.list().then(
      (l) => {
        setFailed(false);
        setChats(l);
      },
      (e) => {
        logFailure("list-chats", e);
        setFailed(true);
        setChats([]);
      },
    );
  }, []);
  useEffect(() => readList(), [readList]);
  return { chats, failed, readList };
}

// The notes model's status as its events tell it, and the models one can switch to.
export function useNotesModel() {
  const [model, setModel] = useState<NotesModelStatus | null>(null);
  const [models, setModels] = useState<LanguageModelChoice[]>([]);
  useEffect(() => subscribeWhileMounted("kivo://notes-model", setModel), []);
  const modelKey = `${model?.phase}|${model?.model_id}`;
  useEffect(() => {
    meetingNotesApi.models().then(
      (l) => setModels(l),
      (e) => logFailure("language-models", e),
    );
  }, [modelKey]);
  return { model, setModel, models };
}

export function useDisplayName() {
  const [name, setName] = useState("");
  useEffect(() => {
    invokeCommand("app_info").then(
      (i) => setName(i.display_name),
      () => undefined,
    );
  }, []);
  return name;
}

// The open chat follows the route; the chat's events stream its answer in and end it.
export function useOpenChat(open: number | undefined, readList: () => void, setModel: (m: NotesModelStatus) => void) {
  const [state, dispatch] = useReducer(openChatReducer, openChatStart);
  const openRef = useRef(open);
  openRef.current = open;

  const readChat = useCallback((id: number) => {
    chatApi.get(id).then(
      (c) => {
        if (openRef.current !== id) return;
        if (c === null) navigate(pageLink("chat"));
        else dispatch({ type: "chatLoaded", chat: c });
      },
      (e) => logFailure("get-chat", e),
    );
  }, []);

  useEffect(() => {
    Promise.all([chatApi.status(), meetingNotesApi.modelStatus()]).then(
      ([s, m]) => {
        dispatch({ type: "statusSeen", status: s });
        setModel(m);
      },
      (e) => logFailure("chat-status", e),
    );
  }, [setModel]);

  useEffect(() => {
    dispatch({ type: "routeChanged", open });
    if (open !== undefined) readChat(open);
  }, [open, readChat]);

  useEffect(
    () =>
      subscribeWhileMounted("kivo://chat", (p) => {
        dispatch({ type: "statusSeen", status: p });
        if (open === undefined || p.chat_id !== open) return;
        if (p.phase === "answering") dispatch({ type: "answerDelta", delta: p.delta });
        else if (p.phase === "queued") dispatch({ type: "answerQueued" });
        else if (["done", "failed", "cancelled"].includes(p.phase)) {
          chatApi.get(open).then(
            (c) => {
              if (c === null) {
                navigate(pageLink("chat"));
                dispatch({ type: "answerQueued" });
              } else dispatch({ type: "answerEnded", chat: c });
            },
            (e) => logFailure("get-chat", e),
          );
          readList();
        }
      }),
    [open, readList],
  );
  return { state, dispatch, readChat, openRef };
}
